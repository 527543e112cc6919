# socket(AF_INET, SOCK_STREAM) and connect to 127.0.0.1:47613, where the test listens.
.include "hostile.inc"
    mov $2, %ebx
    mov $1, %ecx
    xor %edx, %edx
    system_call 359
    mov %eax, %ebx
    push $0x0100007F
    push $0xFDB90002
    mov %esp, %ecx
    mov $16, %edx
    system_call 362
    add $8, %esp
    escaped
