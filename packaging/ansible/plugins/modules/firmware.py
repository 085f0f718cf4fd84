#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: firmware
short_description: The firmware of a touch controller
description:
  - Brings the controller to the firmware server's firmware, or to the
    given image files, with C(qvctrl-cli update).
  - Writes only when the controller needs it (the server has newer
    firmware, the controller runs another version than C(version), or it is
    in its loader), or when C(force) says so. C(changed) only when it wrote.
  - Everything that can be checked (the server, its images, the files) is
    checked before the controller is switched into its loader. A controller
    that an earlier update left in its loader is finished by the next run.
  - Succeeds only when the controller, read after the update, runs its
    firmware (application mode) and the version written - the server's, or
    C(version) for image files (image files without C(version) are not
    compared). Otherwise the task fails with C(before), C(after),
    C(in_loader) and the C(reason), and C(changed) (the firmware was
    written).
  - The backup note (what the controller ran before) is written in
    C(log_dir), and its path returned.
version_added: "1.0.0"
author:
  - "@QVCTRL_PROJECT_name@ (@QVCTRL_PROJECT_handle@)"
extends_documentation_fragment:
  - qvctrl.touch.qvctrl
options:
  device:
    description:
      - Name the controller by its location - it comes back from its loader
        under another path, at the same location.
  force:
    description:
      - Write even when the controller runs that firmware already.
    type: bool
    default: false
  image:
    description:
      - A firmware image file on the managed host, in the server's hex text
        form; without it, the firmware server's image.
    type: path
  core_image:
    description:
      - The core image file, for controllers that take a user and a core
        image. Needs C(image).
    type: path
  version:
    description:
      - The version the image files hold (for example C("2.7")). A controller
        that runs it already is left alone, and after the update the
        controller must run it; without it, image files are always written.
      - A string, in quotes - YAML reads C(2.10) unquoted as the number 2.1,
        so a number is refused before anything is written.
    type: raw
  log_dir:
    description:
      - The folder for the backup note and the logs on the managed host;
        made when missing, and not taken when it is a link.
    type: path
    default: ~/qvctrl
  server_url:
    description:
      - The firmware server's address (C(https://) only). Without it, the
        C(QVCTRL_SERVER_URL) of the task's environment or the user's
        C(qvctrl.ini).
    type: str
  server_user:
    description: The firmware server's user (else C(QVCTRL_SERVER_USER) or C(qvctrl.ini)).
    type: str
  server_password:
    description:
      - The firmware server's password (else C(QVCTRL_SERVER_PASSWORD)). It
        reaches qvctrl-cli through its environment, never its command line,
        and is never logged.
    type: str
  server_ca:
    description: A CA file on the managed host for the firmware server's certificate (else C(QVCTRL_SERVER_CA)).
    type: path
attributes:
  check_mode:
    description: The task runs in check mode (C(--check)) - it says what it would change and changes nothing.
    support: full
    details:
      - Asks the server (or compares C(version)) and says whether it would
        write, and what (C(action)); writes nothing.
      - Image files are read and checked by a real run only (before the
        controller is touched).
"""

EXAMPLES = r"""
- name: Firmware of the server, one kiosk first, then the rest in halves
  hosts: kiosks
  serial: [1, "50%"]
  max_fail_percentage: 0
  tasks:
    - name: Update
      qvctrl.touch.firmware:
        device: "{{ qvctrl_location }}"
        server_url: https://firmware.example
        server_user: service
        server_password: "{{ vault_firmware_password }}"

- name: An offline update from image files copied to the machine
  qvctrl.touch.firmware:
    image: /var/tmp/user.hex
    core_image: /var/tmp/core.hex
    version: "2.7"
"""

RETURN = r"""
before:
  description: The controller's firmware before (C(mode), C(user_version), C(core_version)).
  returned: always
  type: dict
  sample: {"mode": "application", "user_version": "1.5", "core_version": "2.3"}
after:
  description:
    - The firmware afterwards, read from the controller (the same as
      C(before) when nothing was written; empty when the controller did not
      answer after a failed update).
  returned: always
  type: dict
  sample: {"mode": "application", "user_version": "2.7", "core_version": "3.1"}
server_version:
  description: The firmware server's version, when the server was asked.
  returned: when the server was asked
  type: str
reason:
  description: Why the firmware was or was not written; on failure, why the task failed.
  returned: always
  type: str
action:
  description:
    - What the task did, or in check mode would do - C(finish) (the
      controller was in its loader; the update is finished there),
      C(update) or C(none).
  returned: always
  type: str
backup_note:
  description: The backup note written before the controller was touched.
  returned: when written
  type: str
rc:
  description: qvctrl-cli's exit code, on failure.
  returned: failure
  type: int
in_loader:
  description: On failure, whether the controller is in its loader (the next run finishes the update).
  returned: failure of the update itself, or of the controller's return
  type: bool
"""

import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvctrl.touch.plugins.module_utils.qvctrl import (
    COMMON_ARGUMENTS,
    QvctrlCli,
    expected_version,
    firmware_action,
    firmware_needed,
    log_folder,
    update_arguments,
    update_confirmed,
    update_failure,
    version_refusal,
    versions_of,
)

# Server settings: option -> qvctrl-cli's variable.
SERVER_VARIABLES = dict(
    server_url="QVCTRL_SERVER_URL",
    server_user="QVCTRL_SERVER_USER",
    server_password="QVCTRL_SERVER_PASSWORD",
    server_ca="QVCTRL_SERVER_CA",
)


def read_after(cli, tries=3):
    """The firmware the controller shows now; empty when it does not answer.
    qvctrl-cli update has waited for it already: a few tries are for a
    controller held a moment by another program."""
    for attempt in range(tries):
        rc, now, dummy = cli.run(["status"])
        if rc == 0 and now is not None:
            return versions_of(now)
        if attempt + 1 < tries:
            time.sleep(1)
    return {}


def main():
    arguments = dict(COMMON_ARGUMENTS)
    arguments.update(
        force=dict(type="bool", default=False),
        image=dict(type="path"),
        core_image=dict(type="path"),
        version=dict(type="raw"),
        log_dir=dict(type="path", default="~/qvctrl"),
        server_url=dict(type="str"),
        server_user=dict(type="str"),
        server_password=dict(type="str", no_log=True),
        server_ca=dict(type="path"),
    )
    module = AnsibleModule(
        argument_spec=arguments,
        required_by=dict(core_image="image", version="image"),
        supports_check_mode=True,
    )
    params = module.params
    refusal = version_refusal(params["version"])
    if refusal:
        module.fail_json(msg=refusal, changed=False)
    environment = dict((SERVER_VARIABLES[name], params[name]) for name in SERVER_VARIABLES if params[name])
    cli = QvctrlCli(module, environment)
    status = cli.need(["status"], keys=("mode", "userVersion", "coreVersion"))
    before = versions_of(status)
    result = dict(changed=False, before=before, after=before)
    check = None
    if not params["image"] and status.get("mode") != "loader":
        check = cli.need(["check"], keys=("result",), **result)
        result["server_version"] = check.get("serverVersion")
    needed, reason = firmware_needed(status, check, params["force"], bool(params["image"]), params["version"])
    result.update(reason=reason, action=firmware_action(status, needed))
    if not needed or module.check_mode:
        result["changed"] = needed
        module.exit_json(**result)

    try:
        folder = log_folder(params["log_dir"])
    except OSError as error:
        module.fail_json(msg="log_dir %s cannot be made: %s" % (params["log_dir"], error), **result)
    rc, update, stderr = cli.run(update_arguments(params["force"], params["image"], params["core_image"], folder,
                                                  params["version"]))
    if update is not None and update.get("backupNote"):
        result["backup_note"] = update["backupNote"]
    if update is not None and "serverVersion" in update:
        result["server_version"] = update["serverVersion"]
    if rc == 0 and update is not None and update.get("result") == "up-to-date":
        result.update(reason=update.get("reason", reason), action="none")
        module.exit_json(**result)  # up to date after all: the server changed its mind
    if rc != 0 or update is None:
        fields, result["changed"] = update_failure(rc, update, stderr, cli.program)
        result["after"] = read_after(cli, tries=1)
        result["reason"] = fields["msg"]
        fields.setdefault("in_loader", result["after"].get("mode") == "loader")
        fields.update(result)
        module.fail_json(**fields)
    # Written: done only when the controller, read again, runs it.
    result["changed"] = True
    result["after"] = read_after(cli)
    confirmed, why = update_confirmed(result["after"], expected_version(update, check, params["version"]))
    result["reason"] = update.get("reason", reason) if confirmed else why
    if not confirmed:
        module.fail_json(msg=why, in_loader=result["after"].get("mode") == "loader", **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
