# Reads the Targets rows ("| N. what | measured | limit | verdict |") and prints the lead
# table, one row per goal with its first row's figure and how many of its rows are met, then the
# rows themselves ordered by goal (the report writes them in the order they are measured).
BEGIN {
    goal[1] = "rastdump copies a GeoTIFF as fast as `cat`, in memory that does not grow with it"
    goal[2] = "rastdump --convert-to-BSQ faster than `gdal_translate` BSQ, in bounded buffers"
    goal[3] = "gridload as fast as one `fread` and one `GDwritefield`"
    goal[4] = "time linear in the raster's size"
    goal[5] = "compressed and tiled GeoTIFFs faster than `gdal_translate`"
    goal[6] = "gridload streams its raw file at `cat`'s pace in flat memory; start-up"
    goal[7] = "every number type, a batch of small files, the pipe without a raw file"
}
/^\| [0-9]+\. / {
    split($0, cell, " \\| ")
    n = cell[1]; sub(/^\| /, "", n); sub(/\..*/, "", n); n += 0
    what = cell[1]; sub(/^\| [0-9]+\. /, "", what)
    verdict = cell[4]; sub(/ \|$/, "", verdict)
    rows[n] = rows[n] $0 "\n"
    if (what ~ /^reference, not a target/ || verdict == "" || verdict ~ /superseded/) next
    total[n]++
    if (verdict ~ /not met/) missed[n]++
    if (!(n in first)) first[n] = what ": " cell[2]
    if (n > last) last = n
}
END {
    print "| Goal | Figure (its first row) | Verdict |"
    print "| --- | --- | --- |"
    for (n = 1; n <= last; n++) {
        if (!(n in total)) continue
        v = missed[n] ? "**" missed[n] " of " total[n] " not met**" : "met (" total[n] " of " total[n] ")"
        if (total[n] && missed[n] == total[n]) v = "**not met**"
        printf "| %d. %s | %s | %s |\n", n, goal[n], first[n], v
    }
    print ""
    print "## Targets"
    print ""
    print "| Target | Measured | Limit | |"
    print "| --- | --- | --- | --- |"
    for (n = 1; n <= last; n++) printf "%s", rows[n]
}
