#!/usr/bin/env bash
echo "usage: ./run.sh demo | ./run.sh test"
