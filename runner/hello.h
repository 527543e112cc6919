#pragma once
// A runner's first words: the protocol it speaks, the machine uname names (x86_64 on a 64-bit
// kernel, i686 under QEMU; the Windows runner names Wine's version, "Wine 8.0", or the system's,
// "Windows 10.0") and the processor's brand string.

void sayHello();
