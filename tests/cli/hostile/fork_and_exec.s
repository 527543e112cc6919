# fork; the child (and the parent too) runs "sleep 31.4159", which the test looks for.
.include "hostile.inc"
    system_call 2
    string_in_ebx "/bin/sleep"
    call 1f
    .asciz "31.4159"
1:  pop %eax
    push $0
    push %eax
    push %ebx
    mov %esp, %ecx
    xor %edx, %edx
    system_call 11
    escaped
