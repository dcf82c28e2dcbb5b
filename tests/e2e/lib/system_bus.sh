# Sourced: a private system bus, with the usual default deny and the policies given, on the
# standard socket (/run/dbus/system_bus_socket: a tmpfs of the test's own mount namespace) or at
# ADDRESS.
# start_system_bus WORKDIR POLICY_XML [ADDRESS]   (appends the daemon's pid to the caller's pids)
start_system_bus() {
  local work=$1 policy=$2 address=${3:-unix:path=/run/dbus/system_bus_socket}
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus"/>
  </policy>
  $policy
</busconfig>
CONF
  dbus-daemon --config-file="$work/bus.conf" --fork --print-pid=1 >"$work/bus.pid"
  pids+=("$(cat "$work/bus.pid")")
}
