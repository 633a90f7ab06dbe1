# Drives CMake. `make` builds, `make run` starts the interpreter, `make test` runs every test,
# `make bench` measures the stages and the whole interpreter (`make bench-quick`: a smoke run).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR ?= OFF
SANITIZE ?=
CMAKE_FLAGS ?=
BENCH_BUILD ?= build-bench
BENCH_MIN_TIME ?= 0.1
COMPARE_FLAGS ?=

.PHONY: all build run test test-asan test-valgrind fuzz fault check deps clean bench bench-quick \
	bench-build

all: build

# Configuring again each time is cheap and keeps WERROR and SANITIZE what was asked for.
build:
	cmake -S . -B $(BUILD) -DOSTREL_WERROR=$(WERROR) -DOSTREL_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh tools/deps.sh

run: deps build
	./$(BUILD)/ostrel

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	$(MAKE) test BUILD=build-asan SANITIZE=address,undefined

# The end-to-end suite with every interpreter under valgrind's memcheck.
test-valgrind: deps
	@sh tools/deps.sh valgrind
	$(MAKE) build
	cd $(BUILD) && OSTREL_VALGRIND=1 ctest --output-on-failure -j $(JOBS) -L e2e

# The libFuzzer targets, each for FUZZ_TIME seconds from its seed corpus (fuzz/corpus/NAME,
# never written to: new inputs go to a scratch copy). A crash, a leak, a sanitizer report or an
# input slower than FUZZ_INPUT_TIMEOUT seconds fails; its input is left as crash-* or timeout-*.
FUZZ_TIME ?= 60
FUZZ_INPUT_TIMEOUT ?= 10
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS = fuzz_pipeline fuzz_printf fuzz_gnl fuzz_linear fuzz_text
fuzz: deps
	@sh tools/deps.sh clang libclang-rt-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DOSTREL_FUZZ=ON -DBUILD_TESTING=OFF \
		-DOSTREL_SANITIZE=address,undefined -DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
		rm -rf $(FUZZ_BUILD)/corpus-$$t && mkdir -p $(FUZZ_BUILD)/corpus-$$t && \
		echo "fuzzing $$t for $(FUZZ_TIME) s" && \
		(cd $(FUZZ_BUILD) && ./fuzz/$$t -max_total_time=$(FUZZ_TIME) -timeout=$(FUZZ_INPUT_TIMEOUT) \
			-rss_limit_mb=2048 -print_final_stats=1 corpus-$$t ../fuzz/corpus/$$(echo $$t | sed 's/fuzz_//')) \
			|| exit 1; \
	done

# Fails each of the interpreter's own calls of malloc, pipe, fork, dup, open, read, write,
# waitpid, getcwd and chdir in turn, on a sanitizer build with the fault injector, and judges
# every run. FAULT_FLAGS goes to tests/fault/sweep.py (--families alloc,dup --max-n 20 ...).
FAULT_FLAGS ?=
fault: deps
	@sh tools/deps.sh python3
	cmake -S . -B build-fault -DOSTREL_SANITIZE=address,undefined -DOSTREL_FAULT=ON \
		-DBUILD_TESTING=OFF -DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build build-fault -j $(JOBS) --target ostrel_fault
	python3 tests/fault/test_fault.py --ostrel build-fault/ostrel_fault
	python3 tests/fault/sweep.py --ostrel build-fault/ostrel_fault --jobs $(JOBS) $(FAULT_FLAGS)

# Everything CI runs.
check: test test-asan test-valgrind fuzz fault

clean:
	rm -rf $(BUILD)

# bin/ostrel and share/man/man1/ostrel.1.gz below PREFIX, staged below DESTDIR when it is set;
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
# lintian, whose every error or warning fails. It lands in $(BUILD)/.
PACKAGE_BUILD ?= build-package
.PHONY: package package-test
package: deps
	@sh tools/deps.sh dpkg-dev lintian file
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
		-DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
		-DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/ostrel_*.deb $(BUILD)/ostrel_*.deb
	cd $(PACKAGE_BUILD) && cpack
	mkdir -p $(BUILD)
	cp $(PACKAGE_BUILD)/ostrel_*.deb $(BUILD)/
	lintian --fail-on error,warning --display-info $(BUILD)/ostrel_*.deb

# Unpacks the package and runs what it holds: the interpreter at a terminal, the manual page.
package-test: package build
	@sh tools/deps.sh man-db
	OSTREL_DEB="$$(ls $(BUILD)/ostrel_*.deb)" $(BUILD)/tests/package_tests

# A Release build of its own with the micro-benchmarks. GNU time (package "time") gives the
# peak memory of each shell in the comparison.
bench-build:
	@sh tools/deps.sh libbenchmark-dev bash dash python3 time
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DOSTREL_BENCH=ON -DBUILD_TESTING=OFF \
		-DOSTREL_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)

# The stages alone (line sizes up to OSTREL_BENCH_MAX bytes, 64 KiB unless set), then the
# whole interpreter against bash and dash; COMPARE_FLAGS goes to compare.py (--only, --runs...).
bench: bench-build
	$(BENCH_BUILD)/ostrel_bench --benchmark_min_time=$(BENCH_MIN_TIME)
	python3 bench/compare.py --ostrel $(BENCH_BUILD)/ostrel $(COMPARE_FLAGS)

bench-quick: bench-build
	OSTREL_BENCH_MAX=$${OSTREL_BENCH_MAX:-16384} $(BENCH_BUILD)/ostrel_bench --benchmark_min_time=0.01
	python3 bench/compare.py --ostrel $(BENCH_BUILD)/ostrel --quick $(COMPARE_FLAGS)
