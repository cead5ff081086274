#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the tools need, and
# the pt_BR.UTF-8 locale the settings tests run under (decimal comma); does
# nothing when all are present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qtbase5-dev qtbase5-dev-tools qtbase5-private-dev libqt5serialport5-dev qttranslations5-l10n
  libsodium-dev libarchive-dev libwxgtk3.2-dev libmodbus-dev
  libbenchmark-dev socat xvfb xauth xdotool imagemagick mbpoll python3
  libsqlite3-dev libqwt-qt5-dev
  mosquitto libmosquitto-dev openssl
  clang fonts-dejavu-core locales
  dpkg-dev file lintian desktop-file-utils appstream
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# locale -a names it "pt_BR.utf8". Enabled in /etc/locale.gen so that a later
# locale-gen (an upgrade of the locales package) keeps it.
if ! locale -a 2>/dev/null | grep -qix 'pt_BR\.utf-\?8'; then
  echo "Generating the pt_BR.UTF-8 locale"
  if grep -q '^# *pt_BR\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *\(pt_BR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^pt_BR\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'pt_BR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
