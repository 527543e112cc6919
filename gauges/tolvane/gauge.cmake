# tolvane.gau: the readout of one variable. Sources are relative to this folder.
add_gauge_module(tolvane 0x10000000 tolvane_gauge.cpp readout_text.cpp)
