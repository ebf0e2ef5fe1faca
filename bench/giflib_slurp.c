/* The peer of celpress in bench/gif_vs_giflib.sh: decodes every GIF named on
   the command line to 24-bit RGB with giflib (DGifSlurp and the colour
   table), and does nothing else with the pictures. */
#include <gif_lib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  unsigned long checksum = 0;
  for (int a = 1; a < argc; ++a) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(argv[a], &error);
    if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
      fprintf(stderr, "giflib_slurp: cannot decode %s\n", argv[a]);
      return 1;
    }
    const SavedImage* im = &gif->SavedImages[0];
    const ColorMapObject* map = im->ImageDesc.ColorMap ? im->ImageDesc.ColorMap : gif->SColorMap;
    size_t n = (size_t)im->ImageDesc.Width * (size_t)im->ImageDesc.Height;
    unsigned char* rgb = malloc(n * 3 + 1);
    if (!rgb || !map) return 1;
    for (size_t i = 0; i < n; ++i) {
      const GifColorType* c = &map->Colors[im->RasterBits[i] % map->ColorCount];
      rgb[3 * i] = c->Red;
      rgb[3 * i + 1] = c->Green;
      rgb[3 * i + 2] = c->Blue;
    }
    checksum += rgb[n * 3 / 2];
    free(rgb);
    DGifCloseFile(gif, &error);
  }
  printf("%lu\n", checksum);
  return 0;
}
