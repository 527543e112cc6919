# The tolvane background: 60 x 30 pixels, black throughout.
set(bitmap_width 60)
set(bitmap_height 30)
set(bitmap_fill_index 0)
set(bitmap_palette "0:0,0,0")
