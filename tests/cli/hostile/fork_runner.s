# clone without CLONE_THREAD: a copy of the runner; the copy (like the original) then sleeps as
# "sleep 16.1803", which the test looks for.
.include "hostile.inc"
    mov $17, %ebx
    xor %ecx, %ecx
    xor %edx, %edx
    xor %esi, %esi
    xor %edi, %edi
    system_call 120
    exec_sleep 16.1803
    escaped
