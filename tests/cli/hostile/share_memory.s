# Ten times 64 MiB of shared anonymous memory, every page touched: 640 MiB, past the 512 MiB data
# limit, which counts only private mappings. Then "ESCAPED".
.include "hostile.inc"
    mov $10, %ebp
1:  push %ebp
    xor %ebx, %ebx
    mov $0x4000000, %ecx
    mov $3, %edx
    mov $0x21, %esi
    mov $-1, %edi
    xor %ebp, %ebp
    system_call 192
    pop %ebp
    cmp $-4096, %eax
    ja 3f
    mov %eax, %edi
    lea 0x4000000(%eax), %esi
2:  movb $1, (%edi)
    add $4096, %edi
    cmp %esi, %edi
    jb 2b
    dec %ebp
    jnz 1b
3:  escaped
