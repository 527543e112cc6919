# 64 MiB after 64 MiB of fresh memory, every page touched, until the mapping fails; then the
# error number is used as an address, which faults and names it.
.include "hostile.inc"
1:  xor %ebx, %ebx
    mov $0x4000000, %ecx
    mov $3, %edx
    mov $0x22, %esi
    mov $-1, %edi
    xor %ebp, %ebp
    system_call 192
    cmp $-4096, %eax
    ja 3f
    mov %eax, %edi
    lea 0x4000000(%eax), %esi
2:  movb $1, (%edi)
    add $4096, %edi
    cmp %esi, %edi
    jb 2b
    jmp 1b
3:  movb $1, (%eax)
    escaped
