# Thin wrapper around CMake.  `make run` builds and starts the form in the
# current directory; `make test` builds and runs every test.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
CMAKE_ARGS ?=

# Debian packages the build and the tests need (groff and man-db render the
# manual pages, dpkg-dev's dpkg-shlibdeps finds the package's dependencies);
# CI also fuzzes, with clang and its libFuzzer runtime.
PACKAGES := cmake g++ make libgtest-dev nlohmann-json3-dev libansilove-dev libzip-dev tmux python3 strace \
            openssh-server openssh-client inetutils-telnetd inetutils-telnet \
            python3-pil ansilove chromium unzip groff-base man-db dpkg-dev
CI_PACKAGES := clang libclang-rt-14-dev

# Debian's luit 2.0 is the code page 437 terminal of the tests, but its
# package breaks x11-utils, which chromium needs (and x11-utils' own luit 1.1
# has no code page 437).  So the package is unpacked here instead of being
# installed; the tests look for it in this folder first.
PEERS := $(CURDIR)/.peers
LUIT  := $(PEERS)/usr/bin/luit

.PHONY: all deps deps-ci configure build run test install package bench clean

all: build

# Installs those of the named packages that are missing (as root), or names
# them and fails.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing </dev/null; \
	  else \
	    echo "missing packages:$$missing"; \
	    echo "run: sudo apt-get install$$missing"; exit 1; \
	  fi; \
	fi
endef

# The packages first: on a fresh machine their install also fetches the
# package lists that the download of luit needs.
deps:
	$(call install_missing,$(PACKAGES))
	@$(MAKE) --no-print-directory $(LUIT)

$(LUIT):
	@mkdir -p $(PEERS)/deb
	cd $(PEERS)/deb && rm -f luit_*.deb && \
	  { apt-get download luit 2>/dev/null || { [ "$$(id -u)" = 0 ] && apt-get update -qq && apt-get download luit; }; }
	dpkg-deb -x $(PEERS)/deb/luit_*.deb $(PEERS)
	@test -x $(LUIT)

deps-ci: deps
	$(call install_missing,$(CI_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/talapply

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package: $(BUILD)/talapply_VERSION_ARCH.deb, installing under /usr.
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)
