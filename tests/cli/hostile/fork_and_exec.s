# fork; the child (and the parent too) runs "sleep 31.4159", which the test looks for.
.include "hostile.inc"
    system_call 2
    exec_sleep 31.4159
    escaped
