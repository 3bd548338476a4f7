// The headers nearly every test file includes, compiled once for all test
// programs. Only the test framework and the standard library belong here:
// our own headers change too often to be worth precompiling.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
