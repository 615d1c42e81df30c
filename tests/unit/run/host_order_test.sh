#!/bin/sh
# The run's order logic makes no system calls: its unit tests are also built with the
# host's compiler and run natively, without Wine.
#     host_order_test.sh OUTPUT_FOLDER SOURCE_FOLDER
set -e
out="$1"
source="$2"
gtest=/usr/src/googletest/googletest
mkdir -p "$out"
for part in gtest-all gtest_main; do
  [ -f "$out/$part.o" ] || c++ -std=c++17 -O1 -I"$gtest/include" -I"$gtest" \
    -c "$gtest/src/$part.cc" -o "$out/$part.o"
done
c++ -std=c++17 -O1 -Wall -Wextra -Werror -I"$source/src" -I"$gtest/include" \
  "$source/src/run/run_order.cpp" "$source/tests/unit/run/run_order_test.cpp" \
  "$out/gtest-all.o" "$out/gtest_main.o" -pthread -o "$out/run_order_test"
exec "$out/run_order_test"
