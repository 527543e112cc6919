# Memory that outlives its mappings, so that no process's resident size shows it: sixteen
# memory files (memfd_create) of 64 MiB, each mapped resident once and its descriptor kept; then
# sixteen System V segments of 64 MiB, never removed. "ESCAPED" if either kept a byte.
.include "hostile.inc"
    xor %ebp, %ebp                  # how many were kept
    mov $16, %esi
1:  string_in_ebx "kept"
    xor %ecx, %ecx
    system_call 356                 # memfd_create
    cmp $-4096, %eax
    ja 2f
    mov %eax, %edi
    mov %eax, %ebx
    mov $0x4000000, %ecx
    system_call 93                  # ftruncate
    push %esi
    push %ebp
    xor %ebx, %ebx
    mov $0x4000000, %ecx
    mov $3, %edx
    mov $0x8001, %esi               # MAP_SHARED | MAP_POPULATE, of the file in %edi
    xor %ebp, %ebp
    system_call 192                 # mmap2
    pop %ebp
    pop %esi
    mov %eax, %ebx
    mov $0x4000000, %ecx
    system_call 91                  # munmap
    inc %ebp
    dec %esi
    jnz 1b
2:  mov $16, %esi
3:  xor %ebx, %ebx                  # IPC_PRIVATE
    mov $0x4000000, %ecx
    mov $0x380, %edx                # IPC_CREAT | 0600
    system_call 395                 # shmget
    cmp $-4096, %eax
    ja 4f
    mov %eax, %ebx
    xor %ecx, %ecx
    xor %edx, %edx
    system_call 397                 # shmat
    movb $1, (%eax)
    mov %eax, %ebx
    system_call 398                 # shmdt
    inc %ebp
    dec %esi
    jnz 3b
4:  test %ebp, %ebp
    jz 5f
    escaped
5:  fldz
    ret $8
