# unlink("/tmp/gaugehost-hostile-victim"), a file the test made.
.include "hostile.inc"
    string_in_ebx "/tmp/gaugehost-hostile-victim"
    system_call 10
    escaped
