/* The least work of a rec2col conversion, the yardstick of bench/run: one
 * read of the whole record file, the row arithmetic, a direct formatter for
 * the fields of 15 characters (six significant digits from one 128-bit
 * product with a power of ten; the C library only for values within 2^-90
 * of a rounding tie), one write. A b-field or a trajectory file, told by
 * its header record's length; every point:  least_rec2col INPUT OUTPUT */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* Six significant digits of x > 0: n in [100000, 999999] and the decimal
 * exponent; 0 when the product cannot decide (a near tie). */
static int six_digits(double x, uint32_t* digits, int* exponent) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  int biased = (int)(bits >> 52);
  uint64_t m = (bits << 11) | (UINT64_C(1) << 63);
  int e2 = biased - 1086;
  if (biased == 0) {
    int zeros = __builtin_clzll(bits);
    m = bits << zeros;
    e2 = -1074 - zeros;
  }
  int e10 = ((e2 + 63) * 78913) >> 18;
  for (int pass = 0; pass < 2; ++pass) {
    int q = 5 - e10;
    const uint64_t* p = fieldio_pow10_table[q - FIELDIO_POW10_MIN_EXPONENT];
    u128 high = (u128)m * p[0];
    u128 low = (u128)m * p[1];
    u128 top = high + (low >> 64);
    int shift = -(e2 + ((q * 217706) >> 16) - 127) - 128; /* bits below the point in the top word */
    uint64_t hi = (uint64_t)(top >> 64), mid = (uint64_t)top;
    uint64_t integer = hi >> shift;
    uint64_t fraction = (hi << (64 - shift)) | (mid >> shift);
    if (integer >= 1000000) {
      ++e10;
      continue;
    }
    /* The product falls short of the exact value by less than 2^-64 of a
     * unit of the last digit: a fraction that close to a half (some 2^-80
     * of the value) is left to the C library. */
    if (fraction == (UINT64_C(1) << 63) || fraction == (UINT64_C(1) << 63) - 1) return 0;
    uint64_t n = integer + (fraction > (UINT64_C(1) << 63));
    if (n == 1000000) {
      n = 100000;
      ++e10;
    }
    *digits = (uint32_t)n;
    *exponent = e10;
    return 1;
  }
  return 0;
}

/* " d.dddddE+xx" right-justified in 15: 4 or 3 blanks, the sign, 11 characters. */
static char* e15(char* out, double value) {
  uint32_t n;
  int exponent;
  double x = fabs(value);
  if (x == 0) {
    memcpy(out, "    0.00000E+00", 15);
    return out + 15;
  }
  if (!isfinite(x) || !six_digits(x, &n, &exponent)) {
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
  memset(out, ' ', 3);
  out[3] = value < 0 ? '-' : ' ';
  char* d = out + 4;
  d[0] = (char)('0' + n / 100000);
  d[1] = '.';
  for (int i = 6; i >= 2; --i) {
    d[i] = (char)('0' + n % 10);
    n /= 10;
  }
  int magnitude = exponent < 0 ? -exponent : exponent;
  char* p = d + 7;
  if (magnitude <= 99) *p++ = 'E';
  *p++ = exponent < 0 ? '-' : '+';
  if (magnitude > 99) *p++ = (char)('0' + magnitude / 100);
  *p++ = (char)('0' + magnitude / 10 % 10);
  *p++ = (char)('0' + magnitude % 10);
  return out + 15;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: least_rec2col INPUT OUTPUT\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL || fseek(in, 0, SEEK_END) != 0) return 1;
  long size = ftell(in);
  rewind(in);
  unsigned char* file = malloc((size_t)size);
  if (file == NULL || fread(file, 1, (size_t)size, in) != (size_t)size) return 1;
  fclose(in);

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
  FILE* result = fopen(argv[2], "wb");
  if (result == NULL || fwrite(text, 1, (size_t)(out - text), result) != (size_t)(out - text))
    return 1;
  return fclose(result) == 0 ? 0 : 1;
}
