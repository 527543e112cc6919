# Spins for some seconds (about 2^33 iterations), then returns as a text routine: each call is
# slow, none is silent for long.
.include "hostile.inc"
    mov $8, %edx
1:  xor %ecx, %ecx
2:  dec %ecx
    jnz 2b
    dec %edx
    jnz 1b
    fldz
    ret $8
