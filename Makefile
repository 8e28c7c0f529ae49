# The two commands of the project: `make demo` and `make test`. Both install what the build
# needs when it is missing (with apt-get when run as root; otherwise they print the command and
# go on to CMake).

PACKAGES := cmake g++ make pkgconf libgtest-dev libgmock-dev libtomlplusplus-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libssl-dev
# What the tests use besides: unzip checks the session archive, chromium renders the session page,
# python3-jsonschema validates every document against its schema.
TEST_PACKAGES := unzip chromium python3-jsonschema
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The Windows build: MinGW-w64 cross compiler, GoogleTest from its Debian sources, Wine to run.
WINDOWS_PACKAGES := cmake make g++-mingw-w64-x86-64-posix wine64 googletest libtomlplusplus-dev libcli11-dev nlohmann-json3-dev libz-mingw-w64-dev
# The second Windows compiler: clang and its linker, with the same MinGW-w64 headers and libstdc++.
WINDOWS_CLANG_PACKAGES := clang-14 lld-14
# The preset of the Windows build (windows: MinGW-w64's GCC; windows-clang: clang), which builds
# into build-<preset>, its Wine prefixes there too.
WINDOWS_PRESET ?= windows
WINDOWS_BUILD = build-$(WINDOWS_PRESET)
WINEPREFIX_WINDOWS = $(CURDIR)/$(WINDOWS_BUILD)/wine

.PHONY: all build demo test test-private-clone test-sanitize test-static test-windows test-windows-clang bench check-format deps clean fuzz fuzz-run

all: build

# Without dpkg-query (not Debian) the packages cannot be checked: it says so and goes on, and CMake
# then names what it cannot find. Missing packages are installed as root; otherwise the command
# to install them is printed, and the build goes on to CMake too.
deps:
	@if ! command -v dpkg-query >/dev/null 2>&1; then \
	  echo "deps: no dpkg-query, so these could not be checked: $(PACKAGES)"; \
	  echo "deps: going on with CMake, which reports what it cannot find"; \
	  exit 0; \
	fi; \
	missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	      { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; } || exit 1; \
	  else \
	    echo "deps: these Debian packages are not installed:$$missing"; \
	    echo "deps: to install them:  sudo apt-get install -y$$missing"; \
	    echo "deps: going on with CMake, which reports what it cannot find"; \
	  fi; \
	fi

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# The default profile's connection, then a whole troubleshooting session in a fresh temp folder:
# only the programs it runs are built, not the tests.
demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target dtnhost diagnostron dtnbatch
	./build/bin/dtnhost connection
	rm -rf build/demo && mkdir -p build/demo
	TMPDIR=$(CURDIR)/build/demo ./build/bin/dtnhost record

test: PACKAGES += $(TEST_PACKAGES)
test: build
	ctest --preset default -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The same tests, built for 64-bit Windows and run under Wine, JOBS at once: each test takes one
# of JOBS Wine prefixes of the build's own ("lanes", build-windows/wine-lanes/laneN, a CTest
# resource), so that tests in different lanes share no wineserver and no mailslot name. Each lane
# has a persistent wineserver, which keeps each test program's start short (once the one of
# wineboot has ended); they are ended after the run, and one that an interrupted run left is
# ended before it (wineserver -w would wait for it forever).
# The Linux build comes first: a test compares the traces of both. WINDOWS_RUNS=N (CI: 3) runs
# the cases that Wine runs across processes and mailslots (WINDOWS_REPEAT, the ones whose
# outcome may change from run to run) N-1 more times each, so that one that fails only now and
# then shows; the rest runs once. A test that fails has the end of its output printed (and kept
# in failed-once.txt) and runs once more: Wine loses a test program now and then (it prints
# nothing, or nothing after its "[ RUN ]" line) and its process timing is not the system's; a
# test fails the run when it fails again.
WINDOWS_RUNS ?= 1
WINDOWS_REPEAT ?= ^(MailslotsTest|SlotReaderTest|SlotReadingTest|WindowsHostTest|NonAsciiHostTest|MailslotsAcrossProcessesTest|ProcessesTest|OsBatchTest|RecordTest|Dtnhost|SessionControl|StartProcessTest)|TraceMatchesLinux|InstalledWindowsTree
WINE_LANES = $(CURDIR)/$(WINDOWS_BUILD)/wine-lanes
WINE_LANE_IDS = $(shell seq 1 $(JOBS))
test-windows: build
	@$(MAKE) --no-print-directory deps PACKAGES="$(WINDOWS_PACKAGES)"
	cmake --preset $(WINDOWS_PRESET) -DDTN_WINE_LANES=$(JOBS)
	mkdir -p $(WINEPREFIX_WINDOWS) $(WINE_LANES)
	for prefix in $(WINEPREFIX_WINDOWS) $(addprefix $(WINE_LANES)/lane,$(WINE_LANE_IDS)); do \
	  ( WINEPREFIX=$$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1; \
	    WINEPREFIX=$$prefix ./cmake/wine-run wineboot -i >/dev/null 2>&1; \
	    WINEPREFIX=$$prefix /usr/lib/wine/wineserver -w ) & \
	done; wait
	export WINEPREFIX=$(WINEPREFIX_WINDOWS); \
	  for prefix in $(WINEPREFIX_WINDOWS) $(addprefix $(WINE_LANES)/lane,$(WINE_LANE_IDS)); do \
	    WINEPREFIX=$$prefix /usr/lib/wine/wineserver -p; WINEPREFIX=$$prefix ./cmake/wine-run cmd.exe /c exit; \
	  done; \
	  status=0; cmake --build --preset $(WINDOWS_PRESET) -j $(JOBS) || status=$$?; \
	  run=1; while [ $$status = 0 ] && [ $$run -le $(WINDOWS_RUNS) ]; do \
	    if [ $$run = 1 ]; then \
	      echo "== Windows tests, $(JOBS) at once"; \
	      ctest --preset $(WINDOWS_PRESET) -j $(JOBS) || status=$$?; \
	    else \
	      echo "== Windows test run $$run of $(WINDOWS_RUNS): the cases across processes and mailslots"; \
	      ctest --preset $(WINDOWS_PRESET) -j $(JOBS) -R '$(WINDOWS_REPEAT)' || status=$$?; \
	    fi; \
	    run=$$((run + 1)); \
	    if [ $$status != 0 ]; then \
	      ./cmake/ctest-failures $(WINDOWS_BUILD)/Testing/Temporary/LastTest.log \
	        > $(WINDOWS_BUILD)/failed-once.txt; \
	      echo "== These tests failed (the end of their output); they run once more:"; \
	      cat $(WINDOWS_BUILD)/failed-once.txt; \
	      status=0; ctest --preset $(WINDOWS_PRESET) --rerun-failed --output-on-failure || status=$$?; \
	    fi; \
	  done; \
	  for prefix in $(WINEPREFIX_WINDOWS) $(addprefix $(WINE_LANES)/lane,$(WINE_LANE_IDS)); do \
	    WINEPREFIX=$$prefix /usr/lib/wine/wineserver -k; \
	  done; exit $$status

# The same Windows tests built by clang (the windows-clang preset, cmake/clang-mingw-w64-x86_64.cmake),
# in build-windows-clang/ with Wine prefixes of its own.
test-windows-clang:
	@$(MAKE) --no-print-directory test-windows WINDOWS_PRESET=windows-clang \
	  WINDOWS_PACKAGES="$(WINDOWS_PACKAGES) $(WINDOWS_CLANG_PACKAGES)"

# Timings against cp -r, posix_spawnp and env > file, in a Release build (build-bench/); not a
# pass/fail step. DTN_BENCH_HUGE=1 adds the 200,000-file tree; DTN_BENCH_ROUNDS sets the rounds.
bench: PACKAGES += libbenchmark-dev zip
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDTN_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

# make test in a fresh clone of the committed HEAD, under a folder only its owner can enter (as a
# clone under mktemp -d or root's home is): a test that runs a program as another user must still
# reach it.
test-private-clone:
	@work=$$(mktemp -d) && chmod 700 "$$work" && trap 'rm -rf "$$work"' EXIT && \
	  git clone -q "$(CURDIR)" "$$work/clone" && $(MAKE) --no-print-directory -C "$$work/clone" test JOBS=$(JOBS)

# The same tests on static libraries (BUILD_SHARED_LIBS=OFF), in build-static/.
test-static: deps
	cmake --preset static
	cmake --build --preset static -j $(JOBS)
	ctest --preset static -j $(JOBS)

# clang-format on every C++ file of the repository, committed or not; FORMAT_BASE=REF checks only
# the files changed since REF (e.g. FORMAT_BASE=main while working on a branch).
FORMAT_BASE ?=
check-format:
	@if [ -n "$(FORMAT_BASE)" ]; then \
	  git rev-parse --verify --quiet "$(FORMAT_BASE)^{commit}" >/dev/null || \
	    { echo "check-format: FORMAT_BASE=$(FORMAT_BASE) names no revision"; exit 1; }; \
	  files=$$( { git diff --name-only --diff-filter=d $(FORMAT_BASE) -- '*.cpp' '*.h'; \
	              git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u); \
	else \
	  files=$$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u); \
	fi; \
	if [ -z "$$files" ]; then echo "check-format: no C++ file to check"; exit 0; fi; \
	clang-format-14 --dry-run --Werror $$files && echo "check-format: $$(echo $$files | wc -w) files conform"

# The libFuzzer targets of fuzz/, built with clang into build-fuzz/; fuzz-run runs each for a
# bounded time from its corpus (FUZZ_SECONDS each) and fails on a finding.
fuzz: PACKAGES += clang-14 libclang-rt-14-dev
fuzz: deps
	cmake -S . -B build-fuzz -G "Unix Makefiles" -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DDTN_FUZZ=ON
	cmake --build build-fuzz --target fuzz_targets -j $(JOBS)

fuzz-run: fuzz
	./fuzz/run

clean:
	rm -rf build build-sanitize build-static build-bench build-fuzz build-windows build-windows-clang
