#!/usr/bin/env bash
# The demo's install, run inside the sandbox by scripts/demo.sh: generates the
# sample medium, installs it silently as a new instance, then shows the
# instance's registry, its install tree, checkcrc and where the logs are;
# changes the instance's group and permissions (nlpkgchg), and ends by
# uninstalling it and showing that nothing of it is left.
# Needs DZV_BINARY and DZV_SOURCE_DIR.
set -eu
medium=/tmp/dzv-demo-medium
python3 "$DZV_SOURCE_DIR/tools/testmedia/mkmedia.py" --out "$medium" \
  --desc "$DZV_SOURCE_DIR/tools/testmedia/samples/install.json" >/dev/null
cp "$DZV_BINARY" "$medium/dodaziveva"
cp -r "$DZV_SOURCE_DIR/resources" "$medium/"
answers=/tmp/dzv-demo-answers.xml
cat > "$answers" <<EOF
<NLInstallManager_ClientSetup Focus="New">
  <clientComposition>
    <clientInfo>
      <client installDirectory="/opt/demo"><clientEntity clientName="democlient"/></client>
      <clientProps logFilesLocation="/var/log/demo"/>
    </clientInfo>
    <components>
      <componentInfo ComponentId="1002"/><componentInfo ComponentId="1101"/>
      <componentInfo ComponentId="1301"/><componentInfo ComponentId="1118"/>
    </components>
  </clientComposition>
  <installFlags decoupledInstall="1"/>
</NLInstallManager_ClientSetup>
EOF
# What the trees an install touches hold before it (the uninstall must bring them back).
snapshot() {
  find /etc /opt /usr /var/log -path /var/log/.ovsetup -prune -o -printf '%p %y %m %u %g\n' 2>/dev/null | sort
}
snapshot > /tmp/dzv-demo-before.txt
set -a
# shellcheck disable=SC1091
. "$medium/launcher.env"
set +a
cd "$medium"
echo "\$ NL_MEDIA_DIR=$medium ./dodaziveva install -silent -p $answers"
set +e
./dodaziveva install -silent -p "$answers"
rc=$?
set -e
echo "exit status: $rc"

reg=/etc/NeroLithRegistry/Orvane/Instance001
if [ -f "$reg/Base/.properties" ]; then
  echo
  echo "== registry of Instance001 ($reg)"
  for key in "" Base Installer/Subsystems/1002 Installer/Subsystems/1101 Installer/Subsystems/1301 \
             Installer/Subsystems/1118 Session; do
    [ -f "$reg/$key/.properties" ] || continue
    echo "-- ${key:-(instance root)}"
    sed 's/^/   /' "$reg/$key/.properties" | head -12
  done
  inst=$(sed -n 's/^dORVANEHOME //p' "$reg/Base/.properties")
  echo
  echo "== install tree ($inst)"
  ls -l "$inst"
  echo
  echo "\$ ./dodaziveva checkcrc -i Instance001"
  ./dodaziveva checkcrc -i Instance001 || rc=1
fi

echo
echo "== logs"
find /var/log/demo /var/log/.ovsetup -name '*.log' 2>/dev/null | sort
log=$(find /var/log/demo -name install.log 2>/dev/null | head -1)
[ -n "$log" ] || log=$(find /var/log/.ovsetup -name install.log 2>/dev/null | head -1)
if [ -n "$log" ]; then
  echo "-- last lines of $log"
  tail -15 "$log"
fi

if [ -f "$reg/Base/.properties" ]; then
  echo
  echo "\$ ./dodaziveva nlpkgchg -i Instance001 -g users -p 750"
  ./dodaziveva nlpkgchg -i Instance001 -g users -p 750 || rc=1
  grep -E '^(sOrvaneGroup|sPermissions) ' "$reg/Base/.properties" | sed 's/^/   /'
  echo
  echo "\$ ./dodaziveva uninstall -instance Instance001"
  ./dodaziveva uninstall -instance Instance001 || rc=1
  echo
  echo "== what is left"
  snapshot > /tmp/dzv-demo-after.txt
  if diff /tmp/dzv-demo-before.txt /tmp/dzv-demo-after.txt; then
    echo "nothing: /etc, /opt, /usr and /var/log are as before the install"
  else
    echo "the lines above differ from before the install"
    rc=1
  fi
  echo "-- the uninstall's log, kept aside:"
  find /var/log/.ovsetup -name 'uninstall*.log' | sort
fi
exit $rc
