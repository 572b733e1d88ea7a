/* A host program of capsupport, in C: what an application does with the library, in a few
 * dozen lines. It makes a JPEG frame with the codec, loads it into display slot 0, stores it
 * three times as frames of camera 0's current library, inspects that library, merges it into a
 * new one and exports the result to AVI.
 *
 * usage: capsupport_host FOLDER [--no-avi]
 *   FOLDER must exist; the files are made in it. --no-avi leaves out the AVI export, for a
 *   system without a Microsoft Video 1 compressor (Wine). 
 * Exit status 0 when every call gave the result expected, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capjpeg.h"
#include "capsupport.h"

static int failures = 0;

/* Prints one call's result and counts it as a failure unless it is the expected one; true when
 * it is. */
static int check(const char *call, int32_t result, int32_t expected) {
  printf("%-40s = %d%s\n", call, (int)result, result == expected ? "" : "   (unexpected)");
  if (result != expected) failures++;
  return result == expected;
}

/* The file name of a CapLibInfo as a C string: name_length characters (64 at most). */
static void name_of(const CapLibInfo *info, char out[65]) {
  int n = info->name_length < 0 ? 0 : info->name_length > 64 ? 64 : info->name_length;
  memcpy(out, info->name, (size_t)n);
  out[n] = '\0';
}

/* A 160 x 120 24-bit BMP file image: a horizontal colour ramp. */
static unsigned char *make_bmp(int32_t *size) {
  const int width = 160, height = 120, row = width * 3;
  unsigned char *bmp = calloc(1, (size_t)(54 + row * height));
  if (bmp == NULL) return NULL;
  *size = 54 + row * height;
  bmp[0] = 'B';
  bmp[1] = 'M';
  memcpy(bmp + 2, size, 4);                     /* bfSize (little-endian hosts) */
  bmp[10] = 54;                                 /* bfOffBits */
  bmp[14] = 40;                                 /* biSize */
  bmp[18] = (unsigned char)width;               /* biWidth */
  bmp[22] = (unsigned char)height;              /* biHeight: bottom-up rows */
  bmp[26] = 1;                                  /* biPlanes */
  bmp[28] = 24;                                 /* biBitCount */
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      unsigned char *p = bmp + 54 + y * row + 3 * x;
      p[0] = (unsigned char)(x * 255 / width);  /* blue */
      p[1] = (unsigned char)(y * 255 / height); /* green */
      p[2] = 128;                               /* red */
    }
  return bmp;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--no-avi") != 0)) {
    fprintf(stderr, "usage: %s FOLDER [--no-avi]\n", argv[0]);
    return 2;
  }
  const int with_avi = argc == 2;
  const char *folder = argv[1];
  char jpeg_path[1024], merged_path[1024], avi_path[1024];
  snprintf(jpeg_path, sizeof jpeg_path, "%s/host-frame.jpg", folder);
  snprintf(merged_path, sizeof merged_path, "%s/host-merged.cap", folder);
  snprintf(avi_path, sizeof avi_path, "%s/host-merged.avi", folder);
  remove(merged_path); /* CaplibCreat never replaces a file */

  check("Dll_Start_Rtn()", Dll_Start_Rtn(), 0);

  /* A JPEG file, as a camera would deliver it. */
  int32_t bmp_size = 0;
  unsigned char *bmp = make_bmp(&bmp_size);
  static unsigned char jpeg[200000];
  const int32_t jpeg_size = bmp != NULL ? JpegEncodeBounded(20, bmp, bmp_size, jpeg, (int32_t)sizeof jpeg) : 0;
  free(bmp);
  FILE *f = fopen(jpeg_path, "wb");
  if (jpeg_size <= 0 || f == NULL || fwrite(jpeg, 1, (size_t)jpeg_size, f) != (size_t)jpeg_size) failures++;
  if (f != NULL) fclose(f);
  printf("%-40s = %d bytes\n", "JpegEncodeBounded(20, ...)", (int)jpeg_size);

  /* The display slot of camera 0, attached to a (hidden) preview window. */
  HWND preview = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 160, 120, NULL, NULL, NULL, NULL);
  check("BitDispInit(preview)", BitDispInit(preview), 1);
  check("BitDispWindSet(0, preview)", BitDispWindSet(0, preview), 1);
  JpegFileInfo info;
  if (check("JpegFileSetMemory(0, host-frame.jpg)", JpegFileSetMemory(0, jpeg_path, &info), 1))
    printf("  picture %d x %d, %u JPEG bytes\n", (int)info.width, (int)info.height, (unsigned)info.file_size);

  /* Three frames into camera 0's current library, CAPJPGLIB0.cap in the folder. */
  check("JpgSetLib(folder, 0, \"2024/05/01 10:00:00\")", JpgSetLib(folder, 0, "2024/05/01 10:00:00"), 1);
  check("JpgSetLib(folder, 0, \"2024/05/01 10:00:01\")", JpgSetLib(folder, 0, "2024/05/01 10:00:01"), 1);
  check("JpgWrtLib(folder, 0, \"2024/05/01 10:00:02\")", JpgWrtLib(folder, 0, "2024/05/01 10:00:02"), 1);

  /* The record is filled only when the call succeeds, and its 64-character name need not end in
     a NUL: it is printed and used by its length. */
  CapLibInfo lib;
  char lib_name[65] = "CAPJPGLIB0.cap";
  int32_t stored = -1;
  if (check("DspLibInf(folder, 0)", DspLibInf(folder, 0, &lib), 1)) {
    name_of(&lib, lib_name);
    printf("  %s: %d records\n", lib_name, (int)lib.record_count);
    stored = lib.record_count;
  }

  /* A new library, and camera 0's frames merged into it. */
  check("CaplibCreat(host-merged.cap)", CaplibCreat(merged_path), 0);
  check("CapLibAdd(CAPJPGLIB0.cap -> host-merged.cap)", CapLibAdd(folder, lib_name, folder, "host-merged.cap"), 0);
  if (check("DspJpgInf(folder, host-merged.cap)", DspJpgInf(folder, "host-merged.cap", &lib), 1)) {
    char merged_name[65];
    name_of(&lib, merged_name);
    printf("  %s: %d records\n", merged_name, (int)lib.record_count);
    if (lib.record_count != stored) failures++;
  }

  /* The merged library as a 160 x 120 video, 5 frames a second, time stamps bottom right. */
  HWND progress = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 8, NULL, NULL, NULL, NULL);
  if (with_avi) {
    check("CapAviInit()", CapAviInit(), 0);
    check("CapToAviConv(host-merged.cap -> .avi)", CapToAviConv(NULL, merged_path, avi_path, progress, 2, 5, 4), 0);
    check("CapAviEnd()", CapAviEnd(), 0);
  }

  check("BitDispEnd()", BitDispEnd(), 1);
  DestroyWindow(progress);
  DestroyWindow(preview);
  check("Dll_End_Rtn()", Dll_End_Rtn(), 0);
  printf("%s\n", failures == 0 ? "host: every call as expected" : "host: some calls failed");
  return failures == 0 ? 0 : 1;
}
