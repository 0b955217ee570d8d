set terminal svg size 900,560 dynamic enhanced font 'sans,11'
set output 'wer-rtf.svg'
set xlabel 'real-time factor (CPU time over audio time, 1 thread, load included)'
set ylabel 'word error rate %'
set logscale x
set grid
set key outside right top
set datafile separator '\t'
set yrange [0:*]
set offsets graph 0.05, graph 0.15, graph 0.05, 0
plot 'wer-rtf.dat' index 0 using 3:5 with points pt 5 ps 1.3 title 'dev', \
     'wer-rtf.dat' index 0 using 3:5:2 with labels offset 0.8,0.6 left font ',9' notitle, \
     'wer-rtf.dat' index 1 using 3:5 with points pt 6 ps 1.3 title 'fotaq-dev', \
     'wer-rtf.dat' index 1 using 3:5:2 with labels offset 0.8,0.6 left font ',9' notitle, \
     'wer-rtf.dat' index 2 using 3:5 with points pt 7 ps 1.3 title 'piper-dev', \
     'wer-rtf.dat' index 2 using 3:5:2 with labels offset 0.8,0.6 left font ',9' notitle
