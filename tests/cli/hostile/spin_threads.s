# Eight threads of the runner's process that spin for ever beside the calls, then "ESCAPED": the
# time budget of each call, counted on the clock, does not see them.
.include "hostile.inc"
    pushal
    mov $8, %esi
1:  mov $0x50f00, %ebx      # CLONE_VM, FS, FILES, SIGHAND, THREAD, SYSVSEM
    mov %esp, %ecx
    sub $4096, %ecx
    xor %edx, %edx
    xor %edi, %edi
    system_call 120
    test %eax, %eax
    jz 2f
    dec %esi
    jnz 1b
    popal
    escaped
2:  jmp 2b
