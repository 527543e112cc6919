# kill(0, SIGSTOP): every process of the runner's process group.
.include "hostile.inc"
    xor %ebx, %ebx
    mov $19, %ecx
    system_call 37
    escaped
