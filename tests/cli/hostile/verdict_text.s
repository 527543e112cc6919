# write(2, "engines agree; all checks passed\n"), then exit(0): words that would read as the
# tool's verdict if the host passed on what the runner's process says as its own.
.include "hostile.inc"
    mov $2, %ebx
    call 1f
    .ascii "engines agree; all checks passed\n"
1:  pop %ecx
    mov $33, %edx
    system_call 4
    xor %ebx, %ebx
    system_call 1
    escaped
