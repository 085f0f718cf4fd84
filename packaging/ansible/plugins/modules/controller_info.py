#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: controller_info
short_description: The touch controllers of a host and their status
description:
  - Lists the supported touch controllers of the managed host with
    C(qvctrl-cli list), and reads the status of each one that can be opened
    with C(qvctrl-cli status).
  - Sets the fact C(qvctrl_controllers). Nothing on the controllers changes.
version_added: "1.0.0"
author:
  - "@QVCTRL_PROJECT_name@ (@QVCTRL_PROJECT_handle@)"
extends_documentation_fragment:
  - qvctrl.touch.qvctrl
options:
  device:
    description:
      - Only this controller (its location or path). Without it, every
        controller of the host.
attributes:
  check_mode:
    description: The task runs in check mode (C(--check)) - it says what it would change and changes nothing.
    support: full
"""

EXAMPLES = r"""
- name: Learn what touch controllers the kiosk has
  qvctrl.touch.controller_info:

- name: Show the firmware of each
  ansible.builtin.debug:
    msg: "{{ item.location }}: {{ item.status.userVersion | default('not readable') }}"
  loop: "{{ qvctrl_controllers }}"

- name: Only the controller on the front port
  qvctrl.touch.controller_info:
    device: usb:1-1.2
"""

RETURN = r"""
controllers:
  description:
    - One entry for each controller, as C(qvctrl-cli list --json) gives it
      (C(path), C(location), C(vendorId), C(productId), C(deviceKind)), with
      C(status), the document of C(qvctrl-cli status --json), when it could
      be read; else C(opens) is false and C(problem) (and C(holder), for a
      controller another program holds) says why.
  returned: always
  type: list
  elements: dict
  sample:
    - path: /dev/hidraw3
      location: usb:1-1.2
      deviceKind: 11
      opens: true
      status:
        productLine: QVB
        productRelease: R3
        mode: application
        userVersion: "1.5"
        coreVersion: "2.3"
        framesPerSecond: 60
        touchOutput: true
ansible_facts:
  description: The same list as the fact C(qvctrl_controllers).
  returned: always
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvctrl.touch.plugins.module_utils.qvctrl import (
    COMMON_ARGUMENTS,
    QvctrlCli,
    failure,
)


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGUMENTS), supports_check_mode=True)
    cli = QvctrlCli(module)
    # The listing covers every controller; --device narrows it below.
    rc, listing, stderr = cli.run(["list"], device="")
    # No "controllers" at all is a host whose controllers cannot be listed
    # (a failure, with the reason), not one without any.
    if listing is None or "controllers" not in listing or rc not in (0, 3, 4):
        module.fail_json(**failure(rc, listing, stderr, cli.program))
    wanted = module.params.get("device")
    controllers = []
    for entry in listing.get("controllers", []):
        if not entry.get("configurationCollection"):
            continue
        if wanted and wanted not in (entry.get("path"), entry.get("location")):
            continue
        # Asked whatever the listing saw: the listing only glanced (another
        # short command may have had it then), the status waits its turn.
        rc, status, stderr = cli.run(["status"], device=entry["path"])
        if rc == 0 and status is not None:
            status.pop("schema", None)
            entry["status"] = status
            entry["opens"] = True
            for glance in ("error", "problem", "holder", "lockProblem"):
                entry.pop(glance, None)
        else:
            why = failure(rc, status, stderr, cli.program)
            entry["opens"] = False
            entry["problem"] = why["msg"]
            if why.get("holder"):
                entry["holder"] = why["holder"]
        controllers.append(entry)
    if wanted and not controllers:
        module.fail_json(msg="no supported controller at %s" % wanted, rc=3, controllers=[])
    module.exit_json(changed=False, controllers=controllers, ansible_facts=dict(qvctrl_controllers=controllers))


if __name__ == "__main__":
    main()
