# Draws a b-field text column file written by rec2col (columns z, ampl,
# phserr, total) into a PNG picture:
#
#   gnuplot -e "infile='out/demo/undulator-field-columns.txt'; outfile='field.png'" \
#       examples/plot-field.gp
#
# Without -e it reads the demo's output and writes out/demo/undulator-field.png.
# Lines that begin with "#" (rec2col's comment and header lines) are passed over.

if (!exists("infile")) infile = "out/demo/undulator-field-columns.txt"
if (!exists("outfile")) outfile = "out/demo/undulator-field.png"

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1000,600 noenhanced
} else {
  set terminal png size 1000,600 noenhanced
}
set output outfile

set datafile commentschars "#"
set title "b-field file ".infile
set xlabel "z (cm)"
set ylabel "field (tesla)"
set y2label "phase error (rad)"
set ytics nomirror
set y2tics
set grid
set key outside top center horizontal

plot infile using 1:4 axes x1y1 with lines linewidth 2 title "total", \
     infile using 1:2 axes x1y1 with lines dashtype 2 title "ampl", \
     infile using 1:3 axes x1y2 with points pointtype 7 pointsize 0.5 title "phserr (right axis)"

set output
