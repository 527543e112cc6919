# A reply frame of its own on the runner's standard output: a callDone frame that says it is
# 100 MiB long, then bytes without end.
.include "hostile.inc"
    push $0x00000007
    push $0x06400000
    mov $1, %ebx
    mov %esp, %ecx
    mov $5, %edx
    system_call 4
1:  mov $1, %ebx
    mov $0x10000000, %ecx
    mov $4096, %edx
    system_call 4
    test %eax, %eax
    jns 1b
    escaped
