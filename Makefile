# Drives CMake. `make` builds, `make run` starts the interpreter, `make test` runs every test,
# `make lint` runs clang-tidy, `make bench` measures the stages and the whole interpreter
# (`make bench-quick`: a smoke run).
#
# Each build directory is configured from its preset in CMakePresets.json (debug, asan, fuzz,
# fault, bench, package, lint), which holds the cache variables that make it what it is; the
# command line adds what was asked for here: WERROR, SANITIZE for the default build, then
# CMAKE_FLAGS, which comes last and so can override any of them. BUILD, FUZZ_BUILD,
# BENCH_BUILD, PACKAGE_BUILD and LINT_BUILD move a build elsewhere than its preset puts it.
BUILD ?= build
PRESET ?= debug
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR ?= OFF
SANITIZE ?=
CMAKE_FLAGS ?=
BENCH_BUILD ?= build-bench
BENCH_MIN_TIME ?= 0.1
COMPARE_FLAGS ?=

# No "Entering directory" lines, from this make or from the ones CMake runs.
MAKEFLAGS += --no-print-directory

# The system packages of the goals asked for, checked (as root: installed) by tools/deps.sh
# while this file is read, before anything runs; the build's own packages are always among
# them. When some are missing and cannot be installed, deps.sh says which and how to install
# them, and question mode (-q) then ends make with a failure, running nothing and adding no
# "Error" line of its own to that message. Sub-makes do not check again.
DEPS_test-valgrind = valgrind
DEPS_fuzz = clang libclang-rt-dev
DEPS_fault = python3
DEPS_package = dpkg-dev lintian file binutils
DEPS_package-test = $(DEPS_package) man-db
DEPS_bench-build = libbenchmark-dev bash dash python3 time
DEPS_bench = $(DEPS_bench-build)
DEPS_bench-quick = $(DEPS_bench-build)
DEPS_lint = clang-tidy $(DEPS_fuzz) libbenchmark-dev
DEPS_check = $(DEPS_test-valgrind) $(DEPS_fuzz) $(DEPS_fault) $(DEPS_lint)
NO_DEPS_GOALS = all build clean uninstall
DEPS_GOALS := $(filter-out $(NO_DEPS_GOALS),$(or $(MAKECMDGOALS),all))
ifeq ($(OSTREL_DEPS_CHECKED)$(if $(DEPS_GOALS),,none),)
ifneq ($(shell sh tools/deps.sh $(sort $(foreach g,$(DEPS_GOALS),$(DEPS_$(g)))) >&2; echo $$?),0)
MAKEFLAGS += -q
endif
endif
export OSTREL_DEPS_CHECKED = 1

.PHONY: all build run test test-repeat test-asan test-valgrind fuzz fault lint check deps clean \
	bench bench-quick bench-build

all: build

# Configuring again each time is cheap and keeps WERROR and SANITIZE what was asked for.
# PRESET names the configure preset that BUILD starts from (test-asan gives asan).
CONFIGURE = cmake --preset $(PRESET) -B $(BUILD) -DOSTREL_WERROR=$(WERROR) \
	-DOSTREL_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
build:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@:

# Builds only the interpreter: the test suite takes far longer to build and is not needed.
run: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target ostrel
	$(abspath $(BUILD))/ostrel

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	$(MAKE) test PRESET=asan BUILD=build-asan SANITIZE=address,undefined

# The whole plain suite N times, then the sanitizer suite ASAN_N times, while LOAD busy loops
# crowd the machine (tools/test-repeat.sh ends them however the runs end). The first failing
# run stops it and shows what failed.
N ?= 40
ASAN_N ?= 10
LOAD ?= 20
test-repeat: deps build
	$(MAKE) build PRESET=asan BUILD=build-asan SANITIZE=address,undefined
	@sh tools/test-repeat.sh $(JOBS) $(LOAD) $(BUILD) $(N) build-asan $(ASAN_N)

# The end-to-end suite with every interpreter under valgrind's memcheck.
test-valgrind: deps
	$(MAKE) build
	cd $(BUILD) && OSTREL_VALGRIND=1 ctest --output-on-failure -j $(JOBS) -L e2e

# The libFuzzer targets, each for FUZZ_TIME seconds from its seed corpus (fuzz/corpus/NAME,
# never written to: new inputs go to $(FUZZ_BUILD)/corpus-fuzz_NAME, emptied first). A crash,
# a leak, a sanitizer report, more than 2 GiB of memory or an input slower than
# FUZZ_INPUT_TIMEOUT seconds fails; its input is left in $(FUZZ_BUILD) as crash-*, leak-*,
# oom-* or timeout-*.
FUZZ_TIME ?= 60
FUZZ_INPUT_TIMEOUT ?= 10
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS = fuzz_pipeline fuzz_printf fuzz_gnl fuzz_stages fuzz_text
fuzz: deps
	cmake --preset fuzz -B $(FUZZ_BUILD) -DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
		rm -rf $(FUZZ_BUILD)/corpus-$$t && mkdir -p $(FUZZ_BUILD)/corpus-$$t && \
		echo "fuzzing $$t for $(FUZZ_TIME) s" && \
		(cd $(FUZZ_BUILD) && ./fuzz/$$t -max_total_time=$(FUZZ_TIME) -timeout=$(FUZZ_INPUT_TIMEOUT) \
			-rss_limit_mb=2048 -print_final_stats=1 corpus-$$t ../fuzz/corpus/$$(echo $$t | sed 's/fuzz_//')) \
			|| exit 1; \
	done

# The injector's own checks (tests/fault/test_fault.py), then the sweep: fails each of the
# interpreter's own calls of malloc, calloc, realloc, pipe, fork, clone, dup, open, read, write,
# waitpid, getcwd and chdir in turn, on a sanitizer build with the fault injector, and judges
# every run. FAULT_FLAGS goes to tests/fault/sweep.py (--families alloc,dup --max-n 20 ...).
# Not -j $(JOBS): the sweep's Python driver, not the cores, limits how many runs go at once
# (it measured as slow with 15 jobs as with 2, and slower on a loaded machine), so the sweep
# picks its own count from what the fault-free runs cost it; FAULT_JOBS=N overrides.
FAULT_FLAGS ?=
FAULT_JOBS ?=
fault: deps
	cmake --preset fault -DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build --preset fault -j $(JOBS)
	python3 tests/fault/test_fault.py --ostrel build-fault/ostrel_fault
	python3 tests/fault/sweep.py --ostrel build-fault/ostrel_fault \
		$(if $(FAULT_JOBS),--jobs $(FAULT_JOBS)) $(FAULT_FLAGS)

# clang-tidy, with the checks of .clang-tidy (and tests/.clang-tidy for the test drivers), over
# every source a build compiles: the interpreter, the tests, the fault injector, the fuzzers
# and the benchmarks, as clang compiles them in LINT_BUILD, which is configured for its
# compile_commands.json and never built. Every finding fails, clang's own warnings among them,
# whatever WERROR says (it is passed on to LINT_BUILD as to every build). The count of
# "warnings generated" that clang-tidy prints for each file is that of what it suppressed
# (system headers, checks not asked for), so the line is dropped.
LINT_BUILD ?= build-lint
lint: deps
	cmake --preset lint -B $(LINT_BUILD) -DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	bash -o pipefail -c 'run-clang-tidy -p $(LINT_BUILD) -j $(JOBS) -quiet 2>&1 | \
		sed -E "/^[0-9]+ warnings? generated\.$$/d"'

# Everything CI runs but the Debian package, which CI also builds, checks (package-test),
# installs and removes (tools/apt-check.sh).
check: test test-asan test-valgrind fuzz fault lint

clean:
	rm -rf $(BUILD)

# bin/ostrel and share/man/man1/ostrel.1.gz below PREFIX, with the copyright and changelog in
# share/doc/ostrel/ and the package's lintian overrides, staged below DESTDIR when it is set;
# the default PREFIX needs root. uninstall removes exactly the files the last install wrote
# (give it the same DESTDIR), then the directories that install made and left empty.
.PHONY: install uninstall
PREFIX ?= /usr/local
install: deps build
	@sh tools/install.sh install $(BUILD) "$(PREFIX)" "$(DESTDIR)"

uninstall:
	@sh tools/install.sh uninstall $(BUILD) "$(DESTDIR)"

# The Debian package, built apart with Debian's own compiler and linker flags (the hardening
# ones among them), stripped, its dependencies computed from the binary, then checked by
# lintian, whose every error or warning fails and is shown; its informational tags are not,
# nor, as root, its advice not to run as root (it only reads a package made here). It lands
# in $(BUILD)/.
PACKAGE_BUILD ?= build-package
.PHONY: package package-test
package: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	cmake --preset package -B $(PACKAGE_BUILD) \
		-DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
		-DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/ostrel_*.deb $(BUILD)/ostrel_*.deb
	cd $(PACKAGE_BUILD) && cpack
	mkdir -p $(BUILD)
	cp $(PACKAGE_BUILD)/ostrel_*.deb $(BUILD)/
	lintian --fail-on error,warning --allow-root $(BUILD)/ostrel_*.deb

# Unpacks the package and runs what it holds: the interpreter at a terminal, the manual page.
package-test: package build
	OSTREL_DEB="$$(ls $(BUILD)/ostrel_*.deb)" $(BUILD)/tests/package_tests

# A Release build of its own with the micro-benchmarks. GNU time (package "time") gives the
# peak memory of each shell in the comparison.
bench-build: deps
	cmake --preset bench -B $(BENCH_BUILD) -DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)

# The stages alone (line sizes up to OSTREL_BENCH_MAX bytes, 64 KiB unless set), then the
# whole interpreter against bash and dash; COMPARE_FLAGS goes to compare.py (--only, --runs...).
# Debian builds Google Benchmark without NDEBUG, so each run warns on standard error that the
# library "was built as DEBUG". That is the library's own assertions, in code that runs
# between batches; the timed loop is inline in this Release build. The line is dropped.
BENCH_RUN = bash -o pipefail -c '{ "$$0" "$$@" 2>&1 1>&3 3>&- | sed "/Library was built as DEBUG/d" >&2; } 3>&1'
bench: bench-build
	@echo $(BENCH_BUILD)/ostrel_bench --benchmark_min_time=$(BENCH_MIN_TIME)
	@$(BENCH_RUN) $(BENCH_BUILD)/ostrel_bench --benchmark_min_time=$(BENCH_MIN_TIME)
	python3 bench/compare.py --ostrel $(BENCH_BUILD)/ostrel $(COMPARE_FLAGS)

bench-quick: bench-build
	@echo $(BENCH_BUILD)/ostrel_bench --benchmark_min_time=0.01
	@OSTREL_BENCH_MAX=$${OSTREL_BENCH_MAX:-16384} $(BENCH_RUN) $(BENCH_BUILD)/ostrel_bench \
		--benchmark_min_time=0.01
	python3 bench/compare.py --ostrel $(BENCH_BUILD)/ostrel --quick $(COMPARE_FLAGS)
