# The corvan background: 56 x 20 pixels of colour index 1, a very dark grey.
set(bitmap_width 56)
set(bitmap_height 20)
set(bitmap_fill_index 1)
set(bitmap_palette "1:8,8,8")
