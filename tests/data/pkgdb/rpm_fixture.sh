#!/bin/sh
# Builds two small noarch packages with rpmbuild and installs them with
# Debian's rpm into roots under OUT, each with its own database in
# <root>/var/lib/rpm (rpm keeps the database path under --root):
#   plain     demo installed as it is
#   nodocs    demo installed with --excludedocs, so its README is "not installed"
#   replaced  demo, then demo-over, which takes /usr/bin/demo over with --replacefiles
# demo holds an executable, a %config file, a %doc file, a %ghost file, a
# link, folders and 400 plain files, so its header spills over several
# overflow pages.
#
#   rpm_fixture.sh OUT
set -eu
mkdir -p "$1/specs"
out=$(cd "$1" && pwd)
cat > "$out/specs/demo.spec" <<'SPEC'
Name: demo
Version: 1.0
Release: 1
Summary: a package of every kind of file
License: MIT
BuildArch: noarch
%description
demo
%install
mkdir -p %{buildroot}/usr/bin %{buildroot}/etc/demo %{buildroot}/usr/share/doc/demo %{buildroot}/usr/share/demo/many %{buildroot}/var/lib/demo
printf '#!/bin/sh\necho hi\n' > %{buildroot}/usr/bin/demo
chmod 755 %{buildroot}/usr/bin/demo
echo 'setting=1' > %{buildroot}/etc/demo/demo.conf
echo 'read me' > %{buildroot}/usr/share/doc/demo/README
ln -s demo %{buildroot}/usr/bin/demo-link
i=1
while [ $i -le 400 ]; do echo "file $i" > %{buildroot}/usr/share/demo/many/f$i; i=$((i + 1)); done
%files
/usr/bin/demo
/usr/bin/demo-link
%config /etc/demo/demo.conf
%doc /usr/share/doc/demo/README
%ghost /var/lib/demo/state
%dir /var/lib/demo
/usr/share/demo
SPEC
cat > "$out/specs/demo-over.spec" <<'SPEC'
Name: demo-over
Version: 1.0
Release: 1
Summary: a package that takes over another's file
License: MIT
BuildArch: noarch
%description
demo-over
%install
mkdir -p %{buildroot}/usr/bin
printf '#!/bin/sh\necho over\n' > %{buildroot}/usr/bin/demo
chmod 755 %{buildroot}/usr/bin/demo
%files
/usr/bin/demo
SPEC
for spec in demo demo-over; do
  /usr/bin/rpmbuild -bb --define "_topdir $out/build" --define '__os_install_post %{nil}' \
    --define 'debug_package %{nil}' --define '_build_id_links none' "$out/specs/$spec.spec" >"$out/build.log" 2>&1
done
rpms="$out/build/RPMS/noarch"
install() {
  root=$1
  shift
  mkdir -p "$root"
  /usr/bin/rpm --root "$root" --dbpath /var/lib/rpm --define '_db_backend sqlite' -i --nodeps --noscripts "$@" \
    >>"$out/build.log" 2>&1
}
install "$out/plain" "$rpms/demo-1.0-1.noarch.rpm"
install "$out/nodocs" --excludedocs "$rpms/demo-1.0-1.noarch.rpm"
install "$out/replaced" "$rpms/demo-1.0-1.noarch.rpm"
install "$out/replaced" --replacefiles "$rpms/demo-over-1.0-1.noarch.rpm"
