# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
# A job a core, but no more than one for each 2 GB of memory: a test batch takes about that to compile.
JOBS ?= $(shell n=$$(nproc); m=$$(awk '/^MemTotal:/ {print int($$2 / 2097152)}' /proc/meminfo); \
          [ "$$m" -ge 1 ] 2>/dev/null || m=1; echo $$(( m < n ? m : n )))
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: help deps configure build test include-check run bench bench-page bench-profile bench-callgrind build-cost clean sanitize tsan fuzz trials

# One line a target; the README's list is the same.
help:
	@echo "make run              install what is missing, build the program alone and start it"
	@echo "make test             install what is missing, build everything (the tests too) and run every test"
	@echo "make deps             install the Debian packages the build and the tests need"
	@echo "make configure        configure the build folder ($(BUILD)) with CMake and Ninja"
	@echo "make build            build everything: the program, the libraries and every test program"
	@echo "make include-check    compile every source on its own, syntax only: a file that borrows an include fails"
	@echo "make bench            build the benchmark programs and run store_bench (the others: $(BUILD)/bench/)"
	@echo "make bench-page       run the benchmarks the page measures (BENCH_PAGE: an area or programs) and write bench/README.md"
	@echo "make bench-profile    the sale commit's benchmark under perf, in a profiling build"
	@echo "make bench-callgrind  the sale commit's instructions under callgrind"
	@echo "make build-cost       the CPU seconds of a clean build, per target and costliest file"
	@echo "make clean            remove the build folder ($(BUILD))"
	@echo "make sanitize         every test built and run with AddressSanitizer and UndefinedBehaviorSanitizer"
	@echo "make tsan             every test built and run with ThreadSanitizer, the data-race check"
	@echo "make fuzz             the fuzz targets under AFL++, FUZZ_SECONDS each (FUZZ_TARGETS: some only)"
	@echo "make trials           the crash trials' long form, TRIALS trials"

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every source compiled on its own, syntax only (scripts/unity-check): a file that reads a header only
# the file before it in its unity batch includes fails here, as it fails the build without batches.
include-check: deps
	scripts/unity-check --only includes -j $(JOBS)

# The program alone: the test programs are built by `make test`.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target radidev-pos
	$(BUILD)/app/radidev-pos

# The benchmark programs are not part of `build` (cmake/bench_programs.cmake): `benchmarks` builds them.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/store_bench

# The benchmark page: the programs its rows measure run pinned to BENCH_CORES, their figures kept in
# bench/results/, the page written from them (scripts/bench-page).
BENCH_PAGE ?= all
bench-page: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	scripts/bench-page run --build $(BUILD) $(BENCH_PAGE)

# The sale commit's benchmark in a profiling build (frame pointers kept) under perf. The call
# graphs are unwound from DWARF, since the system's SQLite keeps no frame pointers; the tree of
# what `cmd_commit_sale` calls (shares of all samples, the store's setup included) goes to
# $(PROFILE_BUILD)/commit-profile.txt.
PROFILE_BUILD ?= build-profile
PROFILE_FLAGS := -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer
bench-profile:
	scripts/install-check-tools
	cmake -S . -B $(PROFILE_BUILD) -G Ninja -DRADIDEV_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$(PROFILE_FLAGS)" \
	  -DCMAKE_C_FLAGS="$(PROFILE_FLAGS)"
	cmake --build $(PROFILE_BUILD) -j $(JOBS) --target commit_bench
	perf record -F 1000 --call-graph dwarf,32768 -o $(PROFILE_BUILD)/commit.perf -- $(PROFILE_BUILD)/bench/commit_bench
	perf report -i $(PROFILE_BUILD)/commit.perf --stdio --children --symbol-filter=cmd_commit_sale \
	  -g callee,0.2,caller,function,percent > $(PROFILE_BUILD)/commit-profile.txt
	@echo "profile: $(PROFILE_BUILD)/commit-profile.txt"

# The same benchmark's instructions under callgrind, which counts them whatever the machine's load
# (perf on a virtual machine often has no instruction counter), on a smaller shop (the setup runs
# some fifty times slower there): the setup runs uninstrumented, COMMIT_SALES steps (and 20 to warm
# up) are counted; the inclusive counts of `cmd_commit_sale` and `plain_writes` divided by their
# calls are the instructions per commit and per plain write.
COMMIT_SALES ?= 40
COMMIT_PRODUCTS ?= 10000
COMMIT_PAST_SALES ?= 20000
bench-callgrind: build
	cmake --build $(BUILD) -j $(JOBS) --target commit_bench
	COMMIT_BENCH_SALES=$(COMMIT_SALES) COMMIT_BENCH_PRODUCTS=$(COMMIT_PRODUCTS) \
	  COMMIT_BENCH_PAST_SALES=$(COMMIT_PAST_SALES) valgrind --tool=callgrind --instr-atstart=no \
	  --callgrind-out-file=$(BUILD)/commit.callgrind $(BUILD)/bench/commit_bench
	callgrind_annotate --inclusive=yes $(BUILD)/commit.callgrind | grep -E "cmd_commit_sale|plain_writes|record_sale|Tx::commit" | head -20

# What a clean build costs, in CPU seconds per target and file (scripts/build-cost).
build-cost: deps
	scripts/build-cost -j $(JOBS)

clean:
	rm -rf $(BUILD)

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# folder. Every report (also from the programs the tests start) is written under
# $(SANITIZE_BUILD)/sanitizer-reports; the target ends with their count (scripts/sanitizer-reports),
# whether the tests passed or not, and fails when any test fails or any report is there.
# The leak checker leaves out only the system libraries' own leaks named in tests/sanitizer-leaks.supp.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
# The programs export nothing of our static libraries: else WebKit's JavaScriptCore (built without
# type information) binds its calls of libstdc++'s inline code to our checked copy, whose type
# check then stops the window program as it ends.
SANITIZE_LINK_FLAGS := -fsanitize=address,undefined -Wl,--exclude-libs,ALL
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DRADIDEV_BUILD_BENCH=OFF -DRADIDEV_TEST_TIME_SCALE=4 \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_LINK_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	rm -rf $(SANITIZE_BUILD)/sanitizer-reports && mkdir -p $(SANITIZE_BUILD)/sanitizer-reports
	cd $(SANITIZE_BUILD) && \
	  ASAN_OPTIONS=log_path=$(CURDIR)/$(SANITIZE_BUILD)/sanitizer-reports/asan:detect_leaks=1 \
	  UBSAN_OPTIONS=log_path=$(CURDIR)/$(SANITIZE_BUILD)/sanitizer-reports/ubsan:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer-leaks.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1200; tests=$$?; \
	  cd $(CURDIR) && scripts/sanitizer-reports $(SANITIZE_BUILD)/sanitizer-reports && [ $$tests -eq 0 ]

# The whole test suite built with ThreadSanitizer, in its own folder: the data races between the
# store's readers and its writer, the sync loop, the command pool's workers, the local shop's
# connections and the kept figures' background builds. Its reports (also from the programs the
# tests start) go under $(TSAN_BUILD)/sanitizer-reports and are counted at the end as above. The
# system's libraries are built without ThreadSanitizer and lock with futexes it cannot see, so what
# they do inside is not watched (ignore_noninstrumented_modules); what is no race of ours is named in
# tests/sanitizer-races.supp. A test runs some five to fifteen times slower here, hence the time limit.
# A test that kills a child mid-write forks it from a test process whose fixture already runs
# threads, and the child opens a store (whose checkpointer is a thread): die_after_fork=0 lets that
# child go on instead of ending at its first thread. A child whose own threads must be watched (the
# cloud writes walk's killed programs) is the test program started afresh instead
# (tests/support/fresh_child.hpp): a forked copy keeps the gone threads in the checker's books.
TSAN_BUILD ?= build-tsan
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DRADIDEV_BUILD_BENCH=OFF -DRADIDEV_TEST_TIME_SCALE=8 \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	rm -rf $(TSAN_BUILD)/sanitizer-reports && mkdir -p $(TSAN_BUILD)/sanitizer-reports
	cd $(TSAN_BUILD) && \
	  TSAN_OPTIONS=log_path=$(CURDIR)/$(TSAN_BUILD)/sanitizer-reports/tsan:suppressions=$(CURDIR)/tests/sanitizer-races.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:die_after_fork=0 \
	  ctest --output-on-failure -j $(JOBS) --timeout 2400; tests=$$?; \
	  cd $(CURDIR) && scripts/sanitizer-reports $(TSAN_BUILD)/sanitizer-reports && [ $$tests -eq 0 ]

# Coverage-guided fuzzing with AFL++ in its own folder: the whole program built by g++ with
# -fsanitize-coverage=trace-pc (RADIDEV_FUZZ_AFL; its blocks counted in AFL++'s map by
# fuzz/afl_coverage.cpp) and with AddressSanitizer and UndefinedBehaviorSanitizer, the targets linked with AFL++'s runtime;
# each target runs FUZZ_SECONDS from its kept corpus in fuzz/corpus/<target>. See fuzz/README.md.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
fuzz:
	scripts/install-check-tools
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DRADIDEV_BUILD_TESTS=OFF -DRADIDEV_BUILD_BENCH=OFF \
	  -DRADIDEV_FUZZ_AFL=ON -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/run-afl $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The crash trials' long form (TRIALS trials); the short form runs with `make test`.
TRIALS ?= 1000
trials: build
	$(BUILD)/tests/crash-trials --program $(BUILD)/tests/radidev-pos-trial --cloud $(BUILD)/tests/fake-cloud-server \
	  --trials $(TRIALS) --seed $${SEED:-1}
