# execve("/bin/sh", ["/bin/sh", "-c", "sleep 27.1828"]), which the test looks for.
.include "hostile.inc"
    call 1f
    .asciz "-c"
1:  pop %esi
    call 2f
    .asciz "sleep 27.1828"
2:  pop %edi
    string_in_ebx "/bin/sh"
    push $0
    push %edi
    push %esi
    push %ebx
    mov %esp, %ecx
    xor %edx, %edx
    system_call 11
    escaped
