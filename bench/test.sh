#!/usr/bin/env bash
# The harness' own tests: the scorer (with its agreement with sclite when
# sctk is installed) and the lexicon conversion for PocketSphinx.
set -euo pipefail
cd "$(dirname "$0")"
python3 -m unittest discover -s accuracy -p 'test_*.py'
python3 -m unittest discover -s peers -p 'test_*.py'
