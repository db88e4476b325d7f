/* For bench/run only: preloaded into a program, makes its calls that write a
   file out to the storage do nothing, so that a run with them can be timed
   beside the same run without them. Never part of an install. */
int fsync(int descriptor);
int fdatasync(int descriptor);

int fsync(int descriptor) {
  (void)descriptor;
  return 0;
}

int fdatasync(int descriptor) {
  (void)descriptor;
  return 0;
}
