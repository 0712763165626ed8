#!/usr/bin/env bash
# Browse benchmark: the first page, a keyset page and an OFFSET page nine tenths into the table.
#   bench/table_browse.sh [--runs N] [ROWS ...]     (see bench/query_paging.sh and bench/README.md)
exec "$(dirname "$0")/query_paging.sh" --mode browse "$@"
