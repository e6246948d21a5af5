# Thin wrapper around CMake.  `make run` builds and starts the form in the
# current directory; `make test` builds and runs every test.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
CMAKE_ARGS ?=

# Debian packages, in three lists.  BUILD_PACKAGES: what building and
# running the programs need (the compiler, CMake, the libraries they link and
# the headers they include, talweb's libwebsockets among them); the only ones `make run`, `build` and `install`
# ever install.  PACKAGE_PACKAGES: `make package` adds dpkg-dev, whose
# dpkg-shlibdeps finds the package's dependencies, and talweb's page's font
# and npm packages (below).  TEST_PACKAGES: the
# tests' own needs and the real peers they start (GoogleTest, tmux, servers,
# a browser, checkers), installed by `make test`, `make bench` and
# `make deps`, never by `make run`.  CI also fuzzes, with clang and its
# libFuzzer runtime.
BUILD_PACKAGES   := cmake g++ make nlohmann-json3-dev libansilove-dev libzip-dev libwebsockets-dev zlib1g-dev
PACKAGE_PACKAGES := dpkg-dev fonts-terminus $(NPM_PACKAGE)
TEST_PACKAGES    := libgtest-dev python3 python3-pil tmux strace \
                    openssh-server openssh-client inetutils-telnetd inetutils-telnet inetutils-inetd nftables \
                    ansilove unzip chromium nginx groff-base man-db lintian devscripts python3-debian systemd
CI_PACKAGES      := clang libclang-rt-14-dev

# Debian's luit 2.0 is the code page 437 terminal of the tests, but its
# package breaks x11-utils, which chromium needs (and x11-utils' own luit 1.1
# has no code page 437).  So the package is unpacked here instead of being
# installed; the tests look for it in this folder first.
PEERS := $(CURDIR)/.peers
LUIT  := $(PEERS)/usr/bin/luit

# talweb's page: its npm packages (xterm.js and its WebGL addon) and the
# Terminus font, for `make package` and the tests (a tree without them
# builds the programs but not the page); the web tests' own npm package
# (puppeteer-core).  Each is installed by `npm ci` from its folder's
# package.json and package-lock.json into $(NPM)/FOLDER, never at run time;
# npm is Debian's where none is installed.
NPM_PACKAGE := $(if $(shell command -v npm),,npm)
NPM := $(CURDIR)/.npm
NPM_RUN  := $(NPM)/web/node_modules/.package-lock.json
NPM_TEST := $(NPM)/tests/web/node_modules/.package-lock.json

.PHONY: all deps deps-build deps-package deps-ci configure configure-tests build build-tests run test \
        install package bench clean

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

deps-build:
	$(call install_missing,$(BUILD_PACKAGES))

$(NPM)/%/node_modules/.package-lock.json: %/package.json %/package-lock.json
	@mkdir -p $(NPM)/$*
	cp $*/package.json $*/package-lock.json $(NPM)/$*/
	cd $(NPM)/$* && npm ci --ignore-scripts --no-audit --no-fund

deps-package: deps-build
	$(call install_missing,$(PACKAGE_PACKAGES))
	@$(MAKE) --no-print-directory $(NPM_RUN)

# The packages first: on a fresh machine their install also fetches the
# package lists that the download of luit needs.
deps: deps-package
	$(call install_missing,$(TEST_PACKAGES))
	@$(MAKE) --no-print-directory $(LUIT) $(NPM_TEST)

$(LUIT):
	@mkdir -p $(PEERS)/deb
	cd $(PEERS)/deb && rm -f luit_*.deb && \
	  { apt-get download luit 2>/dev/null || { [ "$$(id -u)" = 0 ] && apt-get update -qq && apt-get download luit; }; }
	dpkg-deb -x $(PEERS)/deb/luit_*.deb $(PEERS)
	@test -x $(LUIT)

deps-ci: deps
	$(call install_missing,$(CI_PACKAGES))

# A build tree made by `make run` or `make build` has neither tests nor
# benchmarks (they need the test packages); `make test` and `make bench`
# turn both on in the same tree, and it keeps them from then on.
configure: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DTALAPPLY_TESTS=OFF -DTALAPPLY_BENCH=OFF) $(CMAKE_ARGS)

configure-tests: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALAPPLY_TESTS=ON -DTALAPPLY_BENCH=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-tests: configure-tests
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/talapply

test: build-tests
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package: $(BUILD)/talapply_VERSION_ARCH.deb, installing under /usr.
package: deps-package build
	cd $(BUILD) && cpack -G DEB

bench: build-tests
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)
