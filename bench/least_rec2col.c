/* The least work of a rec2col conversion, the yardstick of bench/run: one
 * read of the whole record file, the row arithmetic, a direct formatter for
 * the fields of 15 characters (six significant digits from one 128-bit
 * product with a power of ten, written into the one text buffer; the C
 * library only for values within 2^-64 of a unit of a rounding tie), one
 * write. A b-field or a trajectory file, told by
 * its header record's length; every point:  least_rec2col INPUT OUTPUT */
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pow10_table.h"

__extension__ typedef unsigned __int128 u128;

static const double kTwoPi = 6.2831853;

static double real_at(const unsigned char* bytes) {
  double value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

static int32_t int_at(const unsigned char* bytes) {
  int32_t value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

/* "00" to "99". */
static const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* The field by the C library, for infinities, NaNs and values within 2^-64
 * of a unit of the last digit from a rounding tie. */
static char* e15_by_library(char* out, double value) {
  char text[32];
  snprintf(text, sizeof text, "%15.5E", value);
  /* Three-digit exponents lose their E. */
  char* e = strchr(text, 'E');
  if (e != NULL && strlen(e) == 5) memmove(e, e + 1, 5);
  size_t length = strlen(text);
  memset(out, ' ', 15);
  memcpy(out + 15 - length, text, length);
  return out + 15;
}

/* " d.dddddE+xx" right-justified in 15: 3 blanks, the sign, 11 characters.
 * Six significant digits from one product of the significand with a
 * 128-bit power of ten (a second one when the exponent's estimate is low). */
static char* e15(char* out, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  const uint64_t magnitude = bits & ~(UINT64_C(1) << 63);
  if (magnitude == 0) {
    memcpy(out, "    0.00000E+00", 15);
    return out + 15;
  }
  if (magnitude >= UINT64_C(0x7ff0000000000000)) return e15_by_library(out, value);
  int biased = (int)(magnitude >> 52);
  uint64_t m = (magnitude << 11) | (UINT64_C(1) << 63);
  int e2 = biased - 1086;
  if (biased == 0) {
    int zeros = __builtin_clzll(magnitude);
    m = magnitude << zeros;
    e2 = -1074 - zeros;
  }
  int e10 = ((e2 + 63) * 78913) >> 18;
  int q = 5 - e10;
  uint64_t integer, fraction;
  for (;;) {
    const uint64_t* p = fieldio_pow10_table[q - FIELDIO_POW10_MIN_EXPONENT];
    u128 top = (u128)m * p[0] + (((u128)m * p[1]) >> 64);
    int shift = -(e2 + ((q * 217706) >> 16) - 127) - 128; /* bits below the point in the top word */
    uint64_t hi = (uint64_t)(top >> 64), mid = (uint64_t)top;
    integer = hi >> shift;
    fraction = (hi << (64 - shift)) | (mid >> shift);
    if (integer < 1000000) break;
    ++e10;
    --q;
  }
  if (fraction - ((UINT64_C(1) << 63) - 1) <= 1) return e15_by_library(out, value);
  uint32_t n = (uint32_t)integer + (fraction > (UINT64_C(1) << 63));
  if (n == 1000000) {
    n = 100000;
    ++e10;
  }
  memcpy(out, "        ", 8);
  out[3] = (bits >> 63) ? '-' : ' ';
  const uint32_t rest = n % 100000;
  const uint32_t low = rest % 1000;
  out[4] = (char)('0' + n / 100000);
  out[5] = '.';
  memcpy(out + 6, kPairs + 2 * (rest / 1000), 2);
  memcpy(out + 8, kPairs + 2 * (low / 10), 2);
  out[10] = (char)('0' + low % 10);
  const int e = e10 < 0 ? -e10 : e10;
  if (e <= 99) {
    out[11] = 'E';
    out[12] = e10 < 0 ? '-' : '+';
    memcpy(out + 13, kPairs + 2 * e, 2);
  } else {
    out[11] = e10 < 0 ? '-' : '+';
    out[12] = (char)('0' + e / 100);
    memcpy(out + 13, kPairs + 2 * (e % 100), 2);
  }
  return out + 15;
}

/* One read or write, more only when the system gives less. */
static int read_all(int descriptor, unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t got = read(descriptor, bytes, count);
    if (got <= 0) return 1;
    bytes += got;
    count -= (size_t)got;
  }
  return 0;
}

static int write_all(int descriptor, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(descriptor, bytes, count);
    if (put <= 0) return 1;
    bytes += put;
    count -= (size_t)put;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: least_rec2col INPUT OUTPUT\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0) return 1;
  size_t size = (size_t)info.st_size;
  unsigned char* file = malloc(size);
  if (file == NULL || read_all(in, file, size) != 0) return 1;
  close(in);

  int32_t header_length = int_at(file);
  int trajectory = header_length == 32;
  double period = real_at(file + 4);
  int32_t nper = int_at(file + 12), npts = int_at(file + 16);
  long points = (long)nper * npts + 1;
  const unsigned char* data = file + 4 + header_length + 4 + 4;
  double step = period / npts, factor = kTwoPi / period;

  char* text = malloc((size_t)points * 81 + 256);
  char* out = text;
  out += sprintf(out, trajectory ? " # Columns: z(cm), ct(cm), x(cm), betax(cm), betaz(cm)\n"
                                 : " # Columns: z(cm), ampl(tesla), phserr, total(tesla)\n"
                                   " # total = ampl * sin ( twopi/period*z + phserr )\n");
  char shown[32];
  snprintf(shown, sizeof shown, "%.9G", (double)(float)period);
  out += sprintf(out, " # period=  %s%s  nper= %d  npts= %d\n", shown,
                 strchr(shown, '.') ? "" : ".", nper, npts);
  for (long i = 0; i < points; ++i) {
    double z = (double)i * step;
    if (trajectory) {
      const unsigned char* point = data + 32 * i;
      for (int column = 0; column < 5; ++column) {
        *out++ = ' ';
        out = e15(out, column == 0 ? z : real_at(point + 8 * (column - 1)));
      }
    } else {
      double ampl = real_at(data + 16 * i), phserr = real_at(data + 16 * i + 8);
      *out++ = ' ';
      out = e15(out, z);
      out = e15(out, ampl);
      out = e15(out, phserr);
      out = e15(out, sin(factor * z + phserr) * ampl);
    }
    *out++ = '\n';
  }
  int result = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (result < 0 || write_all(result, text, (size_t)(out - text)) != 0) return 1;
  return close(result) == 0 ? 0 : 1;
}
