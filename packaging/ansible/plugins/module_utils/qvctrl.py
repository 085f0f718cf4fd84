# -*- coding: utf-8 -*-
# What the qvctrl.touch modules share: running qvctrl-cli --json on the
# managed host and reading its one document and exit code. The decisions
# are plain functions, so that they are tested without a controller.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re

from ansible.module_utils.six import string_types

# qvctrl-cli's exit codes, by what they mean.
EXIT_MEANINGS = {
    1: "the sensor test failed",
    2: "a command, option or value was not understood",
    3: "no supported controller found",
    4: "the controller cannot be opened (permission, or another program holds it)",
    5: "a value breaks a rule; nothing was sent",
    6: "the controller did not answer as it should",
    7: "the firmware server or the image failed",
    8: "a file could not be read or written",
    9: "the firmware was written, but the controller does not run it",
}

# qvctrl-cli update's exit code when the firmware was written but the
# controller did not come back running it.
NOT_RUNNING = 9

# A parameter's name as the controller's .conf files write it.
NAME = re.compile(r"^[A-Z][A-Z0-9_]*$")

COMMON_ARGUMENTS = dict(
    device=dict(type="str"),
    cli=dict(type="path"),
)


def parse_document(stdout):
    """The one JSON document qvctrl-cli printed, or None."""
    try:
        document = json.loads(stdout)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def failure(rc, document, stderr="", program="qvctrl-cli"):
    """What a failed run comes to, as a task failure's fields."""
    result = dict(rc=rc)
    lines = [line for line in (stderr or "").splitlines() if line.strip()]
    if document is None:
        # No document: no qvctrl-cli (a wrong cli), or one that crashed.
        message = "%s gave no JSON document (exit code %s)" % (program, rc)
        result["msg"] = message + (": " + lines[-1] if lines else "")
        return result
    error = document.get("error") or {}
    message = error.get("message")
    if not message:
        message = lines[-1] if lines else EXIT_MEANINGS.get(rc, "qvctrl-cli failed with exit code %s" % rc)
    result["msg"] = message
    if error.get("kind"):
        result["kind"] = error["kind"]
    holder = document.get("holder")
    if holder:
        result["holder"] = holder
    return result


def normalize_values(values):
    """The wanted parameters as qvctrl-cli takes them: upper-case keys and
    whole numbers as text. Raises ValueError naming what is not one."""
    wanted = {}
    for key, value in (values or {}).items():
        name = str(key).strip().upper()
        if not NAME.match(name):
            raise ValueError("%r is no parameter name" % (key,))
        if name in wanted:
            raise ValueError("%s is named twice" % name)
        if isinstance(value, bool):
            raise ValueError("%s: %r is no whole number" % (key, value))
        if isinstance(value, int):
            text = str(value)
        elif isinstance(value, str):
            text = value.strip()
            digits = text[1:] if text.startswith("-") else text
            if not digits.isdigit() or not digits.isascii():
                raise ValueError("%s: %r is no whole number" % (key, value))
            text = str(int(text))
        else:
            raise ValueError("%s: %r is no whole number" % (key, value))
        wanted[name] = text
    return wanted


def split_known(wanted, known):
    """The wanted values the controller knows, and the keys it does not."""
    kept = dict((key, value) for key, value in wanted.items() if key in known)
    left_out = sorted(key for key in wanted if key not in known)
    return kept, left_out


def changes_of(document):
    """{KEY: {"before": N, "after": N}} from a params document."""
    changes = (document or {}).get("changes") or {}
    return dict((key, dict(before=change.get("before"), after=change.get("after")))
                for key, change in sorted(changes.items()))


def written_outcome(planned, written):
    """What a write did, as qvctrl-cli read the controller back after it:
    (changed, changes, parameters held). Without a read-back (the write
    failed part way) the planned changes may have been made, and are said."""
    if written is not None and isinstance(written.get("changes"), dict):
        changes = changes_of(written)
        return bool(changes), changes, dict(written.get("parameters") or {})
    return bool(planned), dict(planned), {}


def set_arguments(changes):
    """params set for exactly the values that differ."""
    return ["params", "set"] + ["%s=%s" % (key, change["after"]) for key, change in sorted(changes.items())]


def diff_of(changes, header):
    """Ansible's diff: the differing values before and after, as KEY=VALUE lines."""
    keys = sorted(changes)
    return dict(
        before_header=header,
        after_header=header,
        before="".join("%s=%s\n" % (key, changes[key]["before"]) for key in keys),
        after="".join("%s=%s\n" % (key, changes[key]["after"]) for key in keys),
    )


def version_refusal(version):
    """Why a task's version cannot be taken, or "" when it can: YAML reads
    2.10 unquoted as the number 2.1, which would write the image and then
    fail the host for the wrong version, so only a string is taken."""
    if version is None or isinstance(version, string_types):
        return ""
    return ("version must be a string in quotes (version: \"%s\"): YAML read it as the %s %r, "
            "and 2.10 unquoted is 2.1; nothing was written" % (version, type(version).__name__, version))


def versions_of(status):
    """The firmware a status document describes."""
    status = status or {}
    return dict(
        mode=status.get("mode"),
        user_version=status.get("userVersion"),
        core_version=status.get("coreVersion"),
    )


def firmware_needed(status, check, force, image, version):
    """Whether the firmware is to be written, and why.

    status: the controller's status document; check: the check document
    (server updates); image: image files are given; version: the version
    those files hold, when known."""
    if (status or {}).get("mode") == "loader":
        return True, "the controller is in its loader"
    if force:
        return True, "force"
    if image:
        if not version:
            return True, "image files without a version are always written"
        if str(version) == (status or {}).get("userVersion"):
            return False, "the controller runs %s already" % version
        return True, "the controller runs %s, the image holds %s" % ((status or {}).get("userVersion"), version)
    result = (check or {}).get("result")
    if result == "available":
        return True, "the server has %s, the controller runs %s" % (
            check.get("serverVersion"), check.get("controllerVersion"))
    return False, (check or {}).get("reason") or "up to date"


def update_failure(rc, update, stderr, program="qvctrl-cli"):
    """A failed update as a task failure: (fields, whether the controller was
    changed). One left in its loader was: the next run finishes the update;
    so was one whose firmware was written but is not running."""
    fields = failure(rc, update or None, stderr, program)
    left = bool((update or {}).get("inLoader"))
    if update is not None and "inLoader" in update:
        fields["in_loader"] = left
    if left:
        fields["msg"] = fields["msg"].replace("run qvctrl-cli update again to finish the update",
                                              "run this task again to finish the update")
    return fields, left or rc == NOT_RUNNING


def update_arguments(force, image, core_image, log_dir, version=None):
    arguments = ["update", "--log-dir", log_dir]
    if force and not image:
        arguments.append("--force")
    if image:
        arguments += ["--image", image]
        if core_image:
            arguments += ["--core-image", core_image]
        if version:
            arguments += ["--image-version", str(version)]
    return arguments


def firmware_action(status, needed):
    """What the firmware task does, or in check mode would do: finish an
    update in the loader, update, or nothing."""
    if not needed:
        return "none"
    return "finish" if (status or {}).get("mode") == "loader" else "update"


def expected_version(update, check, version):
    """The version the controller must run after the update: the image's
    (version), else the server's, as the update or the check named it."""
    if version:
        return str(version)
    for document in (update, check):
        named = (document or {}).get("serverVersion")
        if named:
            return named
    return None


def update_confirmed(after, expected):
    """(True, reason) when the status read after the update shows the
    controller running the firmware in application mode (and `expected`,
    when known); (False, why not) else."""
    after = after or {}
    written = "the firmware was written, but the controller "
    if not after.get("mode"):
        return False, written + "has not answered since"
    if after["mode"] != "application":
        return False, written + "is in its loader: the firmware did not start; run this task again to finish the update"
    if expected and after.get("user_version") != str(expected):
        return False, written + "runs %s, not %s" % (after.get("user_version"), expected)
    return True, "the controller runs %s" % after.get("user_version")


def log_folder(path):
    """The folder for logs and backup notes: made when missing, the user's alone."""
    folder = os.path.abspath(os.path.expanduser(path))
    if not os.path.isdir(folder):
        os.makedirs(folder, 0o700)
    return folder


class QvctrlCli:
    """qvctrl-cli on this host, for one module run."""

    def __init__(self, module, environment=None):
        self.module = module
        self.environment = dict(environment or {})
        cli = module.params.get("cli")
        if cli:
            if not (os.path.isfile(cli) and os.access(cli, os.X_OK)):
                module.fail_json(msg="%s is no program that can be run (cli)" % cli)
            self.program = cli
        else:
            self.program = module.get_bin_path("qvctrl-cli", required=True)
        self.device = module.params.get("device")
        if self.device is not None and not self.device.strip():
            # An empty host variable must not mean "the first controller".
            module.fail_json(msg="device is empty: give the controller's location or path, or leave device out")

    def run(self, arguments, device=None):
        """(exit code, document, standard error) of one call."""
        chosen = device if device is not None else self.device
        argv = [self.program]
        if chosen:
            argv += ["--device", chosen]
        argv += list(arguments) + ["--json"]
        rc, stdout, stderr = self.module.run_command(argv, environ_update=self.environment or None)
        return rc, parse_document(stdout), stderr

    def need(self, arguments, device=None, keys=(), **result):
        """The document of a call that must succeed, holding `keys`; anything
        else fails the task."""
        rc, document, stderr = self.run(arguments, device)
        if rc != 0 or document is None:
            fields = failure(rc, document, stderr, self.program)
            fields.update(result)
            self.module.fail_json(**fields)
        missing = [key for key in keys if key not in document]
        if missing:
            fields = dict(rc=rc, msg="%s gave a document without %s" % (self.program, ", ".join(missing)))
            fields.update(result)
            self.module.fail_json(**fields)
        return document
