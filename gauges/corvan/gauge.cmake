# corvan.gau: the ground clearance readout. Sources are relative to this folder.
add_gauge_module(corvan 0x10100000 corvan_gauge.cpp clearance_text.cpp)
