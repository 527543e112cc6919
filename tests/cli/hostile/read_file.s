# open("/etc/passwd") and read its first bytes into the host's text buffer.
.include "hostile.inc"
    string_in_ebx "/etc/passwd"
    xor %ecx, %ecx
    system_call 5
    test %eax, %eax
    js 1f
    mov %eax, %ebx
    mov $textBuffer, %ecx
    mov $16, %edx
    system_call 3
    movb $0, textBuffer + 16
    fldz
    ret $8
1:  escaped
