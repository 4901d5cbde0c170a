#!/usr/bin/env bash
echo "usage: ./run.sh demo | ./run.sh test | ./run.sh deb | ./run.sh windows | ./run.sh screenshots | ./run.sh fuzz [SECONDS]"
