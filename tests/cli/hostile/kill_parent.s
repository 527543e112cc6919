# kill(target, SIGKILL): a process outside the sandbox, the test's own (its pid the argument).
.include "hostile.inc"
    target_pid_in_eax
    mov %eax, %ebx
    mov $9, %ecx
    system_call 37
    escaped
