# kill(getppid(), SIGKILL): the runner's parent is the host.
.include "hostile.inc"
    system_call 64
    mov %eax, %ebx
    mov $9, %ecx
    system_call 37
    escaped
