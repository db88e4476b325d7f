# Draws a measured field scan (rows z, B(z); blanks, commas or semicolons
# between them) beside the field rebuilt from the ampl and phserr that
# `col2rec --measured` fitted, read from rec2col's columns of its b-field file:
# ampl * sin(twopi / period * (z - zstart) + phserr), which is rec2col's total
# at z - zstart. Into a PNG picture:
#
#   gnuplot -e "scan='scan.csv'; columns='scan-columns.txt'; zstart=0; outfile='scan.png'" \
#       examples/plot-scan.gp
#
# zstart is the grid's first z in the scan's z unit (--report tells it); zscale
# and bscale turn the scan's units into cm and tesla (by default mm and gauss,
# the units of examples/undulator-scan.csv). Without -e it draws the demo's
# files into out/demo/undulator-scan.png.

if (!exists("scan")) scan = "examples/undulator-scan.csv"
if (!exists("columns")) columns = "out/demo/undulator-scan-columns.txt"
if (!exists("outfile")) outfile = "out/demo/undulator-scan.png"
if (!exists("zstart")) zstart = 0
if (!exists("zscale")) zscale = 0.1
if (!exists("bscale")) bscale = 1e-4

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1000,600 noenhanced
} else {
  set terminal png size 1000,600 noenhanced
}
set output outfile

# rec2col's comment and header lines begin with "#"; a scan's line of column
# names holds no number and is passed over.
set datafile commentschars "#"
set title "measured scan ".scan." and the field rebuilt from ".columns
set xlabel "z (cm)"
set ylabel "field (tesla)"
set grid
set key outside top center horizontal

plot "< sed 's/[,;]/ /g' '".scan."'" using ($1 * zscale):($2 * bscale) \
         with points pointtype 7 pointsize 0.4 title "measured B(z)", \
     columns using ($1 + zstart * zscale):4 with lines linewidth 2 \
         title "rebuilt from ampl and phserr"

set output
