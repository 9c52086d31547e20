#!/bin/sh
# check_page.sh PAGE VERSION: the manual page formats without a single groff warning, and its
# title line names the project's version.
page=$1 version=$2
warnings=$(groff -man -ww -z "$page" 2>&1) || { echo "groff failed on $page: $warnings"; exit 1; }
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
grep -q "^\.TH .* \"geogrid $version\"" "$page" || { echo "$page: .TH does not name geogrid $version"; exit 1; }
