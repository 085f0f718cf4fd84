# The modules' decisions, without a controller: what the wanted values are,
# what differs, what a document means, whether firmware is to be written.
import sys

import pytest


@pytest.mark.parametrize("values, wanted", [
    ({"touch_point_num": 10, " Eraser_Area ": "12"}, {"TOUCH_POINT_NUM": "10", "ERASER_AREA": "12"}),
    ({"CALIBRATE_X1": -5, "CALIBRATE_Y1": " -7 "}, {"CALIBRATE_X1": "-5", "CALIBRATE_Y1": "-7"}),
    ({"ERASER_AREA": "007"}, {"ERASER_AREA": "7"}),
    ({}, {}),
    (None, {}),
])
def test_values_are_whole_numbers_by_upper_case_name(module_utils, values, wanted):
    assert module_utils.normalize_values(values) == wanted


@pytest.mark.parametrize("value", [True, False, 1.5, "1.5", "ten", "", "-", "1e3", "٣", None, [1]])
def test_what_is_no_whole_number_is_refused_by_name(module_utils, value):
    with pytest.raises(ValueError) as refused:
        module_utils.normalize_values({"ERASER_AREA": value})
    assert "ERASER_AREA" in str(refused.value)


@pytest.mark.parametrize("name", ["--json", "ERASER_AREA=5", "A B", "", "9LIVES", "KEY\nX", "ÄREA"])
def test_what_is_no_parameter_name_never_reaches_the_command_line(module_utils, name):
    with pytest.raises(ValueError) as refused:
        module_utils.normalize_values({name: 5})
    assert "no parameter name" in str(refused.value)


def test_a_name_given_twice_is_refused(module_utils):
    with pytest.raises(ValueError) as refused:
        module_utils.normalize_values({"touch_point_num": 9, "TOUCH_POINT_NUM": 8})
    assert "TOUCH_POINT_NUM is named twice" in str(refused.value)


def test_unknown_names_are_left_out_and_said(module_utils):
    kept, left_out = module_utils.split_known({"ERASER_AREA": "1", "NO_SUCH": "2", "ALSO_NOT": "3"},
                                              {"ERASER_AREA": 5, "TOUCH_POINT_NUM": 10})
    assert kept == {"ERASER_AREA": "1"}
    assert left_out == ["ALSO_NOT", "NO_SUCH"]


def test_only_the_differing_values_are_sent_and_shown(module_utils):
    document = {"schema": 1, "dryRun": True,
                "changes": {"TOUCH_POINT_NUM": {"before": 5, "after": 10},
                            "CALIBRATE_X1": {"before": 0, "after": -4}},
                "parameters": {"TOUCH_POINT_NUM": 10, "CALIBRATE_X1": -4, "ERASER_AREA": 12}}
    changes = module_utils.changes_of(document)
    assert module_utils.set_arguments(changes) == ["params", "set", "CALIBRATE_X1=-4", "TOUCH_POINT_NUM=10"]
    diff = module_utils.diff_of(changes, "usb:1-1.2")
    assert diff["before"] == "CALIBRATE_X1=0\nTOUCH_POINT_NUM=5\n"
    assert diff["after"] == "CALIBRATE_X1=-4\nTOUCH_POINT_NUM=10\n"
    assert diff["before_header"] == "usb:1-1.2"
    assert module_utils.changes_of({"schema": 1, "changes": {}}) == {}
    assert module_utils.changes_of(None) == {}


# changed and the diff come from what the controller held when read back
# after the write, not from what was asked for.
@pytest.mark.parametrize("written, expected", [
    # Held as written.
    ({"schema": 1, "changes": {"USERPARAM1": {"before": 0, "after": 200}}, "parameters": {"USERPARAM1": 200}},
     (True, {"USERPARAM1": {"before": 0, "after": 200}}, {"USERPARAM1": 200})),
    # The controller kept another number: that number is the change.
    ({"schema": 1, "error": {"code": 6}, "changes": {"USERPARAM1": {"before": 0, "after": 44}},
      "parameters": {"USERPARAM1": 44}},
     (True, {"USERPARAM1": {"before": 0, "after": 44}}, {"USERPARAM1": 44})),
    # The controller kept what it had: nothing changed.
    ({"schema": 1, "error": {"code": 6}, "changes": {}, "parameters": {"USERPARAM1": 0}},
     (False, {}, {"USERPARAM1": 0})),
    # No read-back (the write failed part way): the plan may have been made.
    ({"schema": 1, "error": {"code": 6}}, (True, {"USERPARAM1": {"before": 0, "after": 200}}, {})),
    (None, (True, {"USERPARAM1": {"before": 0, "after": 200}}, {})),
])
def test_what_a_write_changed_is_what_was_read_back(module_utils, written, expected):
    planned = {"USERPARAM1": {"before": 0, "after": 200}}
    assert module_utils.written_outcome(planned, written) == expected


@pytest.mark.parametrize("rc, stdout, stderr, expected", [
    # The document's message, kind and holder.
    (4, '{"schema":1,"error":{"code":4,"kind":"not-accessible","message":"a controller is connected (/dev/hidraw3),'
        ' but qvctrl (process 77) holds it open."},"holder":"qvctrl (process 77)"}', "",
     {"rc": 4, "kind": "not-accessible", "holder": "qvctrl (process 77)",
      "msg": "a controller is connected (/dev/hidraw3), but qvctrl (process 77) holds it open."}),
    (3, '{"schema":1,"error":{"code":3,"kind":"no-controller","message":"no supported controller at usb:9"}}', "",
     {"rc": 3, "kind": "no-controller", "msg": "no supported controller at usb:9"}),
    # No document (a program that is no qvctrl-cli, a crash): said as such,
    # with the last line it said; never what qvctrl-cli's exit code would mean.
    (127, "", "sh: 1: qvctrl-cli: not found\n\n",
     {"rc": 127, "msg": "/opt/q gave no JSON document (exit code 127): sh: 1: qvctrl-cli: not found"}),
    (1, "", "", {"rc": 1, "msg": "/opt/q gave no JSON document (exit code 1)"}),
    (0, "--device x status --json\n", "", {"rc": 0, "msg": "/opt/q gave no JSON document (exit code 0)"}),
    (42, "[1, 2]", "", {"rc": 42, "msg": "/opt/q gave no JSON document (exit code 42)"}),
    # A document without a message: what the exit code means.
    (6, '{"schema":1,"error":{"code":6}}', "", {"rc": 6, "msg": "the controller did not answer as it should"}),
])
def test_what_a_failed_run_means(module_utils, rc, stdout, stderr, expected):
    assert module_utils.failure(rc, module_utils.parse_document(stdout), stderr, "/opt/q") == expected


RUNNING = {"mode": "application", "userVersion": "1.5", "coreVersion": "2.3"}
LOADER = {"mode": "loader", "userVersion": "0.0", "coreVersion": "0.0"}
NEWER = {"result": "available", "serverVersion": "2.7", "controllerVersion": "1.5"}
SAME = {"result": "up-to-date", "reason": "up to date", "serverVersion": "1.5", "controllerVersion": "1.5"}


@pytest.mark.parametrize("status, check, force, image, version, needed", [
    (RUNNING, NEWER, False, False, None, True),
    (RUNNING, SAME, False, False, None, False),
    (RUNNING, SAME, True, False, None, True),
    (LOADER, None, False, False, None, True),  # a controller an update left in its loader
    (LOADER, None, False, True, "1.5", True),
    (RUNNING, None, False, True, "1.5", False),  # runs the image's version already
    (RUNNING, None, False, True, "2.7", True),
    (RUNNING, None, False, True, None, True),  # an image of unknown version is always written
    (RUNNING, None, True, True, "1.5", True),
])
def test_whether_the_firmware_is_written(module_utils, status, check, force, image, version, needed):
    decided, reason = module_utils.firmware_needed(status, check, force, image, version)
    assert decided == needed
    assert reason


@pytest.mark.parametrize("force, image, core, expected", [
    (False, None, None, ["update", "--log-dir", "/l"]),
    (True, None, None, ["update", "--log-dir", "/l", "--force"]),
    (True, "/u.hex", None, ["update", "--log-dir", "/l", "--image", "/u.hex"]),
    (False, "/u.hex", "/c.hex", ["update", "--log-dir", "/l", "--image", "/u.hex", "--core-image", "/c.hex"]),
])
def test_the_update_command(module_utils, force, image, core, expected):
    assert module_utils.update_arguments(force, image, core, "/l") == expected


@pytest.mark.parametrize("image, version, expected", [
    # The image's version goes to qvctrl-cli, which then requires it.
    ("/u.hex", "3.4", ["update", "--log-dir", "/l", "--image", "/u.hex", "--image-version", "3.4"]),
    ("/u.hex", None, ["update", "--log-dir", "/l", "--image", "/u.hex"]),
    (None, "3.4", ["update", "--log-dir", "/l"]),
])
def test_the_image_version_is_passed_on(module_utils, image, version, expected):
    assert module_utils.update_arguments(False, image, None, "/l", version) == expected


@pytest.mark.parametrize("version, refused", [
    ("2.10", False),
    (None, False),  # no version named: image files are always written
    (2.1, True),  # what YAML makes of 2.10 unquoted
    (3, True),
    (True, True),
])
def test_a_version_yaml_read_as_a_number_is_refused_before_the_write(module_utils, version, refused):
    why = module_utils.version_refusal(version)
    assert bool(why) == refused, why
    if refused:
        assert "in quotes" in why and "nothing was written" in why and repr(version) in why


WRITTEN = "the firmware was written, but the controller "


@pytest.mark.parametrize("after, expected, confirmed, says", [
    ({"mode": "application", "user_version": "2.7", "core_version": "3.1"}, "2.7", True, "runs 2.7"),
    ({"mode": "application", "user_version": "2.7"}, None, True, "runs 2.7"),  # image files of no named version
    ({"mode": "application", "user_version": "1.5"}, "2.7", False, WRITTEN + "runs 1.5, not 2.7"),
    ({"mode": "loader", "user_version": "0.0"}, "2.7", False, WRITTEN + "is in its loader"),
    ({"mode": "loader", "user_version": "0.0"}, None, False, WRITTEN + "is in its loader"),
    ({}, "2.7", False, WRITTEN + "has not answered since"),
    (None, None, False, WRITTEN + "has not answered since"),
])
def test_an_update_is_done_only_when_after_shows_it_running(module_utils, after, expected, confirmed, says):
    done, reason = module_utils.update_confirmed(after, expected)
    assert done is confirmed
    assert says in reason


@pytest.mark.parametrize("update, check, version, expected", [
    ({"serverVersion": "2.7"}, {"serverVersion": "2.6"}, None, "2.7"),  # the update's own check is the newer
    (None, {"serverVersion": "2.6"}, None, "2.6"),
    ({"serverVersion": "2.7"}, None, "3.4", "3.4"),  # image files: their version
    ({}, None, None, None),
])
def test_the_version_the_controller_must_run(module_utils, update, check, version, expected):
    assert module_utils.expected_version(update, check, version) == expected


@pytest.mark.parametrize("status, needed, action", [
    (LOADER, True, "finish"),
    (RUNNING, True, "update"),
    (RUNNING, False, "none"),
])
def test_what_the_task_does(module_utils, status, needed, action):
    assert module_utils.firmware_action(status, needed) == action


LEFT = ('{"schema":1,"error":{"code":6,"kind":"controller-error","message":"Update failed; the controller is left in '
        'its loader; run qvctrl-cli update again to finish the update"},"result":"failed","reason":"Update failed",'
        '"updateState":6,"updateStage":4,"inLoader":true}')
NOT_RUNNING = ('{"schema":1,"error":{"code":9,"kind":"not-running","message":"the firmware was written, but the '
               'controller came back running 1.5, not 2.7"},"result":"other-version","inLoader":false,'
               '"controllerBack":true,"mode":"application","controllerVersion":"1.5","versionWritten":"2.7"}')
REFUSED = ('{"schema":1,"error":{"code":7,"kind":"server-error","message":"the server\'s user image q.hex fails the '
           'image\'s marker or checksum test; nothing was sent to the controller"}}')


@pytest.mark.parametrize("rc, stdout, changed, fields", [
    # Switched and not back: changed, and the way on is the task's, not the command line's.
    (6, LEFT, True, {"rc": 6, "kind": "controller-error", "in_loader": True,
                     "msg": "Update failed; the controller is left in its loader; run this task again to finish "
                            "the update"}),
    # Refused before the switch: nothing changed.
    (7, REFUSED, False, {"rc": 7, "kind": "server-error",
                         "msg": "the server's user image q.hex fails the image's marker or checksum test; nothing "
                                "was sent to the controller"}),
    (0, "", False, {"rc": 0, "msg": "qvctrl-cli gave no JSON document (exit code 0)"}),
    # Written, but not running: changed, whatever the controller does now.
    (9, NOT_RUNNING, True, {"rc": 9, "kind": "not-running", "in_loader": False,
                            "msg": "the firmware was written, but the controller came back running 1.5, not 2.7"}),
])
def test_what_a_failed_update_means(module_utils, rc, stdout, changed, fields):
    found, was_changed = module_utils.update_failure(rc, module_utils.parse_document(stdout), "")
    assert was_changed is changed
    assert found == fields


class Failed(Exception):
    pass


class FakeModule:
    """What QvctrlCli uses of AnsibleModule, answering with one run's output."""

    def __init__(self, answer, device=None):
        self.params = dict(cli=sys.executable, device=device)
        self.answer = answer
        self.calls = []

    def run_command(self, argv, environ_update=None):
        self.calls.append((argv, environ_update))
        return self.answer

    def fail_json(self, **fields):
        raise Failed(fields)


@pytest.mark.parametrize("answer, keys, message", [
    ((0, '{"schema":1,"mode":"application"}', ""), ("mode",), None),
    ((0, '{"schema":1}', ""), ("mode", "userVersion"), "gave a document without mode, userVersion"),
    ((0, "", ""), (), "gave no JSON document (exit code 0)"),
    ((4, '{"schema":1,"error":{"code":4,"kind":"not-accessible","message":"held"},"holder":"qvctrl (process 9)"}', ""),
     (), "held"),
])
def test_a_document_is_taken_only_whole(module_utils, answer, keys, message):
    module = FakeModule(answer, device="usb:1-1.2")
    cli = module_utils.QvctrlCli(module, {"QVCTRL_SERVER_PASSWORD": "secret"})
    if message is None:
        assert cli.need(["status"], keys=keys)["mode"] == "application"
    else:
        with pytest.raises(Failed) as failed:
            cli.need(["status"], keys=keys)
        assert message in failed.value.args[0]["msg"]
    argv, environment = module.calls[0]
    # The device on the command line; the password only in the environment.
    assert argv == [sys.executable, "--device", "usb:1-1.2", "status", "--json"]
    assert environment == {"QVCTRL_SERVER_PASSWORD": "secret"}
    assert "secret" not in " ".join(argv)


def test_an_empty_device_is_refused_before_anything_runs(module_utils):
    module = FakeModule((0, "{}", ""), device="  ")
    with pytest.raises(Failed) as failed:
        module_utils.QvctrlCli(module)
    assert failed.value.args[0]["msg"].startswith("device is empty")
    assert module.calls == []
