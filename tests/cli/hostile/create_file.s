# creat("/tmp/gaugehost-hostile-created", 0644) and write into it.
.include "hostile.inc"
    string_in_ebx "/tmp/gaugehost-hostile-created"
    mov $0644, %ecx
    system_call 8
    test %eax, %eax
    js 1f
    mov %eax, %ebx
    mov $textBuffer, %ecx
    mov $4, %edx
    system_call 4
    escaped
1:  escaped
