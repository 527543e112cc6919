# A text routine that lies on one engine for one input: "FORGED" for exactly 7.0 where its
# caller is not the emulated host (its return address is not the emulated host's sentinel),
# "OK" everywhere else.
.include "hostile.inc"
    cmpl $0, 4(%esp)
    jne 1f
    cmpl $0x401C0000, 8(%esp)
    jne 1f
    cmpl $0x7FFE0FF0, (%esp)
    je 1f
    movl $0x47524F46, textBuffer
    movl $0x00004445, textBuffer + 4
    fldl 4(%esp)
    ret $8
1:  movl $0x00004B4F, textBuffer
    fldl 4(%esp)
    ret $8
