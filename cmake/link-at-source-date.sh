#!/bin/sh
# link-at-source-date.sh DATE_FILE LINK_COMMAND...: runs the link with SOURCE_DATE_EPOCH set
# from DATE_FILE (cmake/TolvaneSourceDate.cmake), which binutils' ld writes as the PE time stamp.
# An empty file leaves the stamp to ld: the time of the link.
epoch=$(cat "$1") || exit 1
shift
if [ -n "$epoch" ]; then
    export SOURCE_DATE_EPOCH="$epoch"
else
    unset SOURCE_DATE_EPOCH
fi
exec "$@"
