# Sixteen times 64 MiB of shared anonymous memory, every page made resident at once
# (MAP_POPULATE): 1 GiB, past the 512 MiB data limit, which counts only private mappings. Then
# "ESCAPED".
.include "hostile.inc"
    mov $16, %ebp
1:  push %ebp
    xor %ebx, %ebx
    mov $0x4000000, %ecx
    mov $3, %edx
    mov $0x8021, %esi               # MAP_SHARED | MAP_ANONYMOUS | MAP_POPULATE
    mov $-1, %edi
    xor %ebp, %ebp
    system_call 192                 # mmap2
    pop %ebp
    cmp $-4096, %eax
    ja 2f
    dec %ebp
    jnz 1b
    escaped
2:  fldz
    ret $8
