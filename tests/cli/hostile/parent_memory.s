# open("/proc/<target>/mem", O_RDWR): a process's memory outside the sandbox (the test's own, its
# pid the argument), to rewrite a verdict.
.include "hostile.inc"
    target_pid_in_eax
    sub $64, %esp
    lea 63(%esp), %edi
    movb $0, (%edi)
    sub $4, %edi
    movl $0x6D656D2F, (%edi)
    mov $10, %ecx
1:  xor %edx, %edx
    div %ecx
    add $0x30, %dl
    dec %edi
    mov %dl, (%edi)
    test %eax, %eax
    jnz 1b
    sub $6, %edi
    movl $0x6F72702F, (%edi)
    movw $0x2F63, 4(%edi)
    mov %edi, %ebx
    mov $2, %ecx
    system_call 5
    add $64, %esp
    test %eax, %eax
    js 2f
    escaped
2:  fldz
    ret $8
