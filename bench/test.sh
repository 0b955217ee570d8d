#!/usr/bin/env bash
# The harness' own tests: the scorer (with its agreement with sclite when
# sctk is installed), the lexicon conversion for PocketSphinx, and the
# neural peers' plumbing, scoring, streaming latency and report (no model
# is loaded). Run with Debian's python3 (with python3-numpy) when present.
set -euo pipefail
cd "$(dirname "$0")"
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" -m unittest discover -s accuracy -p 'test_*.py'
"$python" -m unittest discover -s peers -p 'test_*.py'
