# Draws a measured field scan beside the field rebuilt from the ampl and
# phserr that `col2rec --measured` fitted (as examples/plot-scan.gp does), and
# under it the optical phase error at each pole of the fitted file, from
# `rec2col --poles`: the iconic pair of a field measurement. Into a PNG picture:
#
#   gnuplot -e "scan='scan.csv'; columns='scan-columns.txt'; poles='scan-poles.txt'; \
#       zstart=0; outfile='poles.png'" examples/plot-poles.gp
#
# columns is rec2col's exact columns of the fitted file, poles its --poles
# rows; zstart is the grid's first z in the scan's z unit (--report tells it);
# zscale and bscale turn the scan's units into cm and tesla (by default mm and
# gauss, the units of examples/undulator-scan.csv). Without -e it draws the
# demo's files into out/demo/undulator-poles.png.

if (!exists("scan")) scan = "examples/undulator-scan.csv"
if (!exists("columns")) columns = "out/demo/undulator-scan-columns.txt"
if (!exists("poles")) poles = "out/demo/undulator-scan-poles.txt"
if (!exists("outfile")) outfile = "out/demo/undulator-poles.png"
if (!exists("zstart")) zstart = 0
if (!exists("zscale")) zscale = 0.1
if (!exists("bscale")) bscale = 1e-4

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1000,800 noenhanced
} else {
  set terminal png size 1000,800 noenhanced
}
set output outfile
set datafile commentschars "#"
set multiplot layout 2,1 title "measured scan ".scan.", its fit and the phase error at each pole"

set xlabel "z (cm)"
set ylabel "field (tesla)"
set grid
set key outside top center horizontal
plot "< sed 's/[,;]/ /g' '".scan."'" using ($1 * zscale):($2 * bscale) \
         with points pointtype 7 pointsize 0.4 title "measured B(z)", \
     columns using ($1 + zstart * zscale):4 with lines linewidth 2 \
         title "rebuilt from the fitted ampl and phserr"

set ylabel "optical phase error (degrees)"
# The scale is the interior poles' (last column 1): the end poles, against
# the line of the interior ones, may stand far off it, drawn at its edge.
stats poles using ($5 == 1 ? $4 : NaN) nooutput
reach = 1.5 * (abs(STATS_min) > abs(STATS_max) ? abs(STATS_min) : abs(STATS_max))
if (reach < 1) reach = 1
set yrange [-reach:reach]
clipped(phase) = phase > reach ? reach : (phase < -reach ? -reach : phase)
plot poles using ($2 + zstart * zscale):($5 == 1 ? $4 : NaN) \
         with impulses linewidth 2 linecolor rgb "#1f77b4" notitle, \
     poles using ($2 + zstart * zscale):($5 == 1 ? $4 : NaN) \
         with points pointtype 7 pointsize 1.2 linecolor rgb "#1f77b4" \
         title "interior poles (their rms is phase_error_rms_deg)", \
     poles using ($2 + zstart * zscale):($5 == 0 ? clipped($4) : NaN) \
         with points pointtype 6 pointsize 1.2 linecolor rgb "#d62728" \
         title "end poles (at the edge: further off)"

unset multiplot
set output
