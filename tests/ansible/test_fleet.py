# The collection with the real engine: ansible-playbook over an inventory of
# 8 hosts, each a local connection to one controller of one qvctrl-sim
# service, named by its location; the firmware from the local HTTPS server.
import json
import os
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
CLI = os.environ.get("QVCTRL_CLI", os.path.join(ROOT, "build", "qvctrl-cli"))
SIM = os.environ.get("QVCTRL_SIM", os.path.join(ROOT, "build", "qvctrl-sim"))
HOSTS = ["panel-%d" % n for n in range(1, 9)]
# Each machine's controller: where it is plugged in, which stays the same
# when it comes back from its loader under another path.
PROFILES = ["qvb-r3", "qvb-r2", "qva-r1", "qvb-r3", "qvb-r2", "qva-r1", "qvb-r3", "qvb-r3"]

PARAMETERS_PLAY = """
- hosts: panels
  gather_facts: false
  tasks:
    - name: The kiosks' parameters
      qvctrl.touch.parameters:
        device: "{{ qvctrl_location }}"
        values:
          EDGE_ENHANCE_LEFT: "{{ edge }}"
          TOUCH_POINT_NUM: 6
"""

FIRMWARE_PLAY = """
- hosts: panels
  gather_facts: false
  tasks:
    - name: Firmware
      qvctrl.touch.firmware:
        device: "{{ qvctrl_location }}"
"""

INFO_PLAY = """
- hosts: panels
  gather_facts: false
  tasks:
    - name: Info
      qvctrl.touch.controller_info:
        device: "{{ qvctrl_location }}"
"""


class Fleet:
    def __init__(self, folder, collections):
        self.folder = folder
        self.socket = os.path.join(folder, "fleet.sock")
        self.collections = collections
        self.service = None
        self.server = {}
        self.inventory = os.path.join(folder, "inventory.ini")
        with open(self.inventory, "w") as inventory:
            inventory.write("[panels]\n")
            for n, host in enumerate(HOSTS, 1):
                inventory.write("%s ansible_connection=local qvctrl_location=sim-port:%d "
                                "ansible_python_interpreter=/usr/bin/python3\n" % (host, n))
        with open(os.path.join(folder, "parameters.yml"), "w") as play:
            play.write(PARAMETERS_PLAY)
        with open(os.path.join(folder, "info.yml"), "w") as play:
            play.write(INFO_PLAY)
        with open(os.path.join(folder, "firmware.yml"), "w") as play:
            play.write(FIRMWARE_PLAY)

    def start_service(self, profiles=None):
        self.stop_service()
        self.service = subprocess.Popen([SIM, "--socket", self.socket] + (profiles or PROFILES),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert self.service.stdout.readline().startswith("READY socket=%s controllers=8" % self.socket)

    def stop_service(self):
        if self.service is not None:
            self.service.terminate()
            self.service.wait()
            self.service = None

    def environment(self):
        env = dict(os.environ)
        env.update(self.server)
        env.update({
            "ANSIBLE_COLLECTIONS_PATH": self.collections,
            # Our own JSON report: ansible-core has none.
            "ANSIBLE_STDOUT_CALLBACK": "fleet_json",
            "ANSIBLE_CALLBACK_PLUGINS": os.path.join(HERE, "callback_plugins"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(self.folder, "ansible-local"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(self.folder, "ansible-remote"),
            "ANSIBLE_HOME": os.path.join(self.folder, "ansible-home"),
            "ANSIBLE_FORKS": "8",
            "ANSIBLE_NOCOLOR": "1",
            "QVCTRL_DEVICE": "shared:" + self.socket,
            "HOME": self.folder,
            "PATH": os.path.dirname(os.path.abspath(CLI)) + os.pathsep + env.get("PATH", ""),
        })
        return env

    def playbook(self, play, *options):
        """ansible-playbook's JSON report, its exit code and its wall time."""
        started = time.monotonic()
        done = subprocess.run(["ansible-playbook", "-i", self.inventory] + list(options) + [play],
                              env=self.environment(), capture_output=True, text=True, cwd=self.folder)
        elapsed = time.monotonic() - started
        try:
            report = json.loads(done.stdout)
        except ValueError:
            pytest.fail("no JSON report (exit %d): %s\n%s" % (done.returncode, done.stdout, done.stderr))
        return report, done.returncode, elapsed

    def cli(self, *arguments):
        done = subprocess.run([CLI] + list(arguments) + ["--json"], env=self.environment(),
                              capture_output=True, text=True)
        return done.returncode, json.loads(done.stdout)

    def write_play(self, name, text):
        """A playbook of the test's own in the fleet's folder; its path."""
        play = os.path.join(self.folder, name)
        with open(play, "w") as out:
            out.write(text)
        return play

    def control(self, *arguments):
        subprocess.run([SIM, "--socket", self.socket] + list(arguments), check=True)


def stats(report):
    return report["stats"]


def results(report, task_name):
    """host -> the result of the named task (of its last run)."""
    found = {}
    for play in report["plays"]:
        for task in play["tasks"]:
            if task["task"]["name"] == task_name:
                found.update(task["hosts"])
    return found


@pytest.fixture(scope="module")
def fleet(collections_path, tmp_path_factory):
    fleet = Fleet(str(tmp_path_factory.mktemp("fleet")), collections_path)
    started = subprocess.run([os.path.join(ROOT, "scripts", "firmware-server")], capture_output=True, text=True,
                             check=True)
    for line in started.stdout.splitlines():
        name, _, value = line.replace("export ", "", 1).partition("=")
        fleet.server[name] = value
    fleet.start_service()
    yield fleet
    fleet.stop_service()
    os.kill(int(fleet.server["QVCTRL_DEMO_SERVER_PID"]), signal.SIGTERM)
    subprocess.run(["rm", "-rf", fleet.server["QVCTRL_DEMO_SERVER_DIR"]])


def test_every_module_is_documented(collections_path):
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=collections_path, ANSIBLE_NOCOLOR="1")
    for module in ("controller_info", "parameters", "firmware", "selftest"):
        shown = subprocess.run(["ansible-doc", "qvctrl.touch." + module], env=env, capture_output=True, text=True)
        assert shown.returncode == 0, shown.stderr
        assert shown.stderr == "", module + ": " + shown.stderr
        assert "> QVCTRL.TOUCH.%s" % module.upper() in shown.stdout
        for part in ("OPTIONS", "EXAMPLES:", "RETURN VALUES:", "- device", "- cli"):
            assert part in shown.stdout, "%s: no %s" % (module, part)
    listed = subprocess.run(["ansible-doc", "-l", "qvctrl.touch"], env=env, capture_output=True, text=True)
    assert sorted(line.split()[0] for line in listed.stdout.splitlines()) == [
        "qvctrl.touch.controller_info", "qvctrl.touch.firmware", "qvctrl.touch.parameters", "qvctrl.touch.selftest"]


def test_parameters_change_once_check_mode_changes_nothing(fleet):
    play = os.path.join(fleet.folder, "parameters.yml")
    report, code, _ = fleet.playbook(play, "-e", "edge=9")
    assert code == 0, json.dumps(stats(report))
    assert all(stats(report)[host]["changed"] == 1 for host in HOSTS), stats(report)
    report, code, _ = fleet.playbook(play, "-e", "edge=9")
    assert code == 0
    assert all(stats(report)[host]["changed"] == 0 for host in HOSTS), stats(report)

    report, code, _ = fleet.playbook(play, "-e", "edge=11", "--check", "--diff")
    assert code == 0
    assert all(stats(report)[host]["changed"] == 1 for host in HOSTS), stats(report)
    for host, result in results(report, "The kiosks' parameters").items():
        assert result["diff"]["before"] == "EDGE_ENHANCE_LEFT=9\n", host
        assert result["diff"]["after"] == "EDGE_ENHANCE_LEFT=11\n", host
        assert result["changes"] == {"EDGE_ENHANCE_LEFT": {"before": 9, "after": 11}}
    for n in range(1, 9):
        code, document = fleet.cli("--device", "sim-port:%d" % n, "params", "get", "EDGE_ENHANCE_LEFT")
        assert document["parameters"]["EDGE_ENHANCE_LEFT"] == 9, "check mode changed sim-port:%d" % n


FIELDS_PLAY = """
- hosts: panels
  gather_facts: false
  tasks:
    - name: Values at the ends of their fields
      qvctrl.touch.parameters:
        device: "{{ qvctrl_location }}"
        values:
          USERPARAM1: "{{ user }}"
          CALIBRATE_X1: 65535
          PARAM_CALIBRATE_TOP: 300
"""


# One byte, 16 bits, and a touch-area edge given in normal mode: written once
# and then left alone, as the controller holds them; one past the byte is
# refused on every host with nothing written.
def test_values_the_controller_holds_reach_no_change_and_others_are_refused(fleet):
    play = fleet.write_play("fields.yml", FIELDS_PLAY)
    report, code, _ = fleet.playbook(play, "-e", "user=255")
    assert code == 0, json.dumps(stats(report))
    assert all(stats(report)[host]["changed"] == 1 for host in HOSTS), stats(report)
    for host, result in results(report, "Values at the ends of their fields").items():
        assert result["changes"]["USERPARAM1"]["after"] == 255, host
        assert result["changes"]["PARAM_CALIBRATE_TOP"]["after"] == 300, host
    report, code, _ = fleet.playbook(play, "-e", "user=255")
    assert code == 0
    assert all(stats(report)[host]["changed"] == 0 for host in HOSTS), stats(report)
    for n in range(1, 9):
        code, document = fleet.cli("--device", "sim-port:%d" % n, "params", "get", "USERPARAM1", "CALIBRATE_X1",
                                   "PARAM_CALIBRATE_TOP", "PARAM_CALIBRATE_MODE")
        assert document["parameters"] == {"USERPARAM1": 255, "CALIBRATE_X1": 65535, "PARAM_CALIBRATE_TOP": 300,
                                          "PARAM_CALIBRATE_MODE": 0}, n

    report, code, _ = fleet.playbook(play, "-e", "user=256")
    assert code != 0
    for host, result in results(report, "Values at the ends of their fields").items():
        assert result["failed"] is True and result["rc"] == 5, host
        assert "USERPARAM1=256" in result["msg"] and "0 to 255" in result["msg"], result["msg"]
        assert result["changed"] is False, host
    for n in range(1, 9):
        code, document = fleet.cli("--device", "sim-port:%d" % n, "params", "get", "USERPARAM1")
        assert document["parameters"]["USERPARAM1"] == 255, "nothing was written to sim-port:%d" % n


def test_controller_info_names_each_hosts_controller(fleet):
    play = os.path.join(fleet.folder, "info.yml")
    report, code, _ = fleet.playbook(play)
    assert code == 0
    for n, host in enumerate(HOSTS, 1):
        result = results(report, "Info")[host]
        assert result["changed"] is False
        (controller,) = result["ansible_facts"]["qvctrl_controllers"]
        assert controller["location"] == "sim-port:%d" % n
        assert controller["status"]["productLine"] + controller["status"]["productRelease"] == \
            PROFILES[n - 1].replace("-", "").upper()


def rollout(fleet, *options):
    play = os.path.join(fleet.collections, "ansible_collections", "qvctrl", "touch", "playbooks", "rollout.yml")
    return fleet.playbook(play, "-e", "qvctrl_hosts=panels", "-e", "qvctrl_become=false", *options)


def test_firmware_rollout_then_nothing_to_do(fleet):
    fleet.start_service()  # every controller on its first firmware
    report, code, alone = rollout(fleet, "--limit", "panel-1")
    assert code == 0, json.dumps(stats(report))
    assert stats(report)["panel-1"]["changed"] == 1

    fleet.start_service()
    report, code, whole = rollout(fleet, "--check")
    assert code == 0
    assert all(stats(report)[host]["changed"] == 1 for host in HOSTS), "check mode says each would be updated"
    code, document = fleet.cli("--device", "sim-port:4", "status")
    assert document["userVersion"] == "1.5", "check mode wrote nothing"

    report, code, whole = rollout(fleet)
    assert code == 0, json.dumps(stats(report))
    assert all(stats(report)[host]["changed"] == 1 and stats(report)[host]["failures"] == 0 for host in HOSTS)
    updated = results(report, "The firmware server's firmware")
    for n, host in enumerate(HOSTS, 1):
        assert updated[host]["before"]["user_version"] == "1.5"
        assert updated[host]["after"]["user_version"] == "2.7", host
        assert os.path.isfile(updated[host]["backup_note"]), host
        code, document = fleet.cli("--device", "sim-port:%d" % n, "status")
        assert document["userVersion"] == "2.7" and document["mode"] == "application"
    # Told on the test's output, for the record: not a pass condition.
    sys.stdout.write("\nrollout wall time (forks 8): one host %.1f s, 8 hosts %.1f s\n" % (alone, whole))

    report, code, _ = rollout(fleet)
    assert code == 0
    assert all(stats(report)[host]["changed"] == 0 for host in HOSTS), stats(report)


def with_profiles(changes):
    """The fleet's profiles with some hosts' replaced: {host number: profile}."""
    return [changes.get(n, profile) for n, profile in enumerate(PROFILES, 1)]


def status_of(fleet, n):
    code, document = fleet.cli("--device", "sim-port:%d" % n, "status")
    return document.get("mode"), document.get("userVersion")


def test_a_rollout_finishes_a_controller_left_in_its_loader(fleet):
    # panel-4's controller was left in its loader by an interrupted update.
    fleet.start_service(with_profiles({4: "loader"}))
    try:
        report, code, _ = rollout(fleet, "--check")
        assert code == 0, json.dumps(stats(report))
        said = results(report, "What the rollout did")
        tested = results(report, "Panels pass their self-test before the update")
        for n, host in enumerate(HOSTS, 1):
            assert stats(report)[host]["changed"] == 1 and stats(report)[host]["failures"] == 0, host
            if n == 4:
                assert said[host]["msg"].startswith("would finish the update in the loader: "), said[host]
                assert tested[host].get("skipped") is True, "a loader has no self-test"
            else:
                assert said[host]["msg"].startswith("would update: the server has 2.7, the controller runs 1.5"), \
                    said[host]
                assert tested[host]["result"] == "pass", host
        assert status_of(fleet, 4) == ("loader", "0.0"), "check mode wrote nothing"

        report, code, _ = rollout(fleet)
        assert code == 0, json.dumps(stats(report))
        assert all(stats(report)[host]["changed"] == 1 and stats(report)[host]["failures"] == 0 for host in HOSTS)
        updated = results(report, "The firmware server's firmware")["panel-4"]
        assert updated["action"] == "finish"
        assert updated["before"]["mode"] == "loader"
        assert updated["after"] == {"mode": "application", "user_version": "2.7", "core_version": "3.1"}
        # Tested once it runs its firmware again.
        assert results(report, "Panels pass their self-test after the update")["panel-4"]["result"] == "pass"
        for n in range(1, 9):
            assert status_of(fleet, n) == ("application", "2.7"), n
    finally:
        fleet.start_service()


def test_check_mode_shows_a_panel_that_would_fail_its_self_test(fleet):
    # panel-5's panel fails the self-test; it comes in the second batch.
    fleet.start_service(with_profiles({5: "qvb-r3-broken-sensor"}))
    try:
        report, code, _ = rollout(fleet, "--check")
        assert code != 0
        assert stats(report)["panel-5"]["failures"] == 1 and stats(report)["panel-5"]["changed"] == 0
        failed = results(report, "Panels pass their self-test before the update")["panel-5"]
        assert failed["failed"] is True and failed["result"] == "failed", failed
        # The first batch would be updated; the rollout stops at the failed
        # task, its batch not updated, the last batch not begun.
        assert stats(report)["panel-1"]["changed"] == 1
        for host in ("panel-2", "panel-3", "panel-4"):
            assert stats(report)[host]["changed"] == 0 and stats(report)[host]["failures"] == 0, host
        assert not any(host in stats(report) for host in ("panel-6", "panel-7", "panel-8")), stats(report)
        assert all(status_of(fleet, n) == ("application", "1.5") for n in range(1, 9)), "check mode wrote nothing"
    finally:
        fleet.start_service()


def test_the_firmware_module_fails_unless_the_controller_runs_what_was_written(fleet):
    # panel-1's firmware does not start; panel-2's starts with its old version.
    fleet.start_service(with_profiles({1: "qvb-r3,after-update=stays-in-loader", 2: "qvb-r2,after-update=old-version"}))
    try:
        report, code, _ = fleet.playbook(os.path.join(fleet.folder, "firmware.yml"))
        assert code != 0
        found = results(report, "Firmware")
        in_loader = found["panel-1"]
        assert in_loader["failed"] is True and in_loader["changed"] is True, in_loader
        assert in_loader["in_loader"] is True and in_loader["rc"] == 9
        assert in_loader["before"]["mode"] == "application" and in_loader["after"]["mode"] == "loader"
        assert "came back in its loader: the firmware did not start" in in_loader["reason"]
        assert "run this task again to finish the update" in in_loader["msg"]
        older = found["panel-2"]
        assert older["failed"] is True and older["changed"] is True and older["in_loader"] is False, older
        assert older["after"] == {"mode": "application", "user_version": "1.5", "core_version": "2.3"}
        assert "came back running 1.5, not 2.7" in older["reason"]
        assert status_of(fleet, 1) == ("loader", "0.0") and status_of(fleet, 2) == ("application", "1.5")
        for n in range(3, 9):
            host = "panel-%d" % n
            assert found[host].get("failed") is not True and found[host]["changed"] is True, found[host]
            assert found[host]["after"]["user_version"] == "2.7" and status_of(fleet, n) == ("application", "2.7")
    finally:
        fleet.start_service()


def test_a_version_written_as_a_number_is_refused_before_the_image_is_written(fleet):
    # YAML makes 2.10 unquoted the number 2.1: taken as it came, the task
    # wrote 2.10 and then failed its host for not running "2.1".
    image = os.path.join(fleet.folder, "user-2.10.hex")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "firmware-server", "firmware_server.py"),
                    "--make-image", image, "--version", "2.10"], check=True, capture_output=True)
    play = fleet.write_play("version-number.yml", """
- hosts: panel-1
  gather_facts: false
  tasks:
    - name: Image
      qvctrl.touch.firmware:
        device: "{{ qvctrl_location }}"
        image: %s
        version: 2.10
""" % image)
    before = status_of(fleet, 1)
    report, code, _ = fleet.playbook(play)
    assert code != 0
    refused = results(report, "Image")["panel-1"]
    assert refused["failed"] is True and refused["changed"] is False, refused
    assert "in quotes" in refused["msg"] and "nothing was written" in refused["msg"], refused["msg"]
    assert status_of(fleet, 1) == before


def test_an_unplugged_controller_fails_its_own_host_only(fleet):
    play = os.path.join(fleet.folder, "parameters.yml")
    fleet.control("unplug", "3")
    try:
        report, code, _ = fleet.playbook(play, "-e", "edge=13")
    finally:
        fleet.control("plug", "3")
    assert code != 0
    assert stats(report)["panel-3"]["failures"] == 1
    result = results(report, "The kiosks' parameters")["panel-3"]
    assert result["rc"] == 3
    assert "sim-port:3" in result["msg"]
    for host in HOSTS:
        if host != "panel-3":
            assert stats(report)[host]["failures"] == 0 and stats(report)[host]["changed"] == 1, host


def test_a_held_controller_fails_its_host_with_the_holders_name(fleet):
    play = os.path.join(fleet.folder, "parameters.yml")
    holding = subprocess.Popen([SIM, "--socket", fleet.socket, "hold", "5"], stdout=subprocess.PIPE, text=True)
    try:
        assert holding.stdout.readline().startswith("HELD ")
        report, code, _ = fleet.playbook(play, "-e", "edge=15")
        info, info_code, _ = fleet.playbook(os.path.join(fleet.folder, "info.yml"), "--limit", "panel-5")
    finally:
        holding.terminate()
        holding.wait()
    holder = "qvctrl-sim (process %d)" % holding.pid
    assert code != 0
    result = results(report, "The kiosks' parameters")["panel-5"]
    assert result["failed"] is True
    assert result["holder"] == holder
    assert holder in result["msg"]
    assert result["rc"] == 4
    assert all(stats(report)[host]["failures"] == 0 for host in HOSTS if host != "panel-5")
    # controller_info says it is there, held, and by whom.
    assert info_code == 0
    (controller,) = results(info, "Info")["panel-5"]["ansible_facts"]["qvctrl_controllers"]
    assert controller["opens"] is False and controller["holder"] == holder and "status" not in controller
    # Let go, it is served again.
    report, code, _ = fleet.playbook(play, "-e", "edge=15", "--limit", "panel-5")
    assert code == 0 and stats(report)["panel-5"]["changed"] == 1


def test_an_empty_device_a_wrong_cli_or_no_listing_fails_and_changes_nothing(fleet):
    play = fleet.write_play("wrong.yml", """
- hosts: panel-1
  gather_facts: false
  tasks:
    - name: Empty device
      qvctrl.touch.parameters:
        device: "{{ qvctrl_unset | default('') }}"
        values: {TOUCH_POINT_NUM: 3}
      ignore_errors: true
    - name: Wrong cli
      qvctrl.touch.parameters:
        cli: /bin/false
        values: {TOUCH_POINT_NUM: 3}
      ignore_errors: true
    - name: A test that says nothing
      qvctrl.touch.selftest:
        cli: /bin/echo
      ignore_errors: true
    - name: No listing
      qvctrl.touch.controller_info:
      environment:
        QVCTRL_DEVICE: shared:/nonexistent/qvctrl-sim.sock
      ignore_errors: true
""")
    code, before = fleet.cli("--device", "sim-port:1", "params", "get", "TOUCH_POINT_NUM")
    report, _, _ = fleet.playbook(play)
    empty = results(report, "Empty device")["panel-1"]
    assert empty["failed"] is True and empty["msg"].startswith("device is empty"), empty
    wrong = results(report, "Wrong cli")["panel-1"]
    assert wrong["failed"] is True and wrong["msg"] == "/bin/false gave no JSON document (exit code 1)", wrong
    silent = results(report, "A test that says nothing")["panel-1"]
    assert silent["failed"] is True and silent["msg"].startswith("/bin/echo gave no JSON document"), silent
    unlisted = results(report, "No listing")["panel-1"]
    assert unlisted["failed"] is True, unlisted
    assert unlisted["msg"].startswith("the controllers could not be listed: the controller service on "), unlisted
    code, after = fleet.cli("--device", "sim-port:1", "params", "get", "TOUCH_POINT_NUM")
    assert after["parameters"] == before["parameters"] != {"TOUCH_POINT_NUM": 3}
