# -*- coding: utf-8 -*-
# The options every qvctrl.touch module takes.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  device:
    description:
      - The controller, as C(qvctrl-cli --device) takes it - its location
        (where it is plugged in, for example C(usb:1-1.2); it stays the same
        across a firmware update) or its path.
      - Without it, the first controller C(qvctrl-cli list) shows.
      - A controller that is not there fails the task; no other is used in
        its place.
    type: str
  cli:
    description:
      - The path of C(qvctrl-cli) on the managed host.
      - Without it, C(qvctrl-cli) is looked for on the C(PATH).
    type: path
notes:
  - The managed host needs C(qvctrl-cli) (the qvctrl package) and access to
    the controllers (the package's udev rule gives it to the seat's user;
    root has it always).
  - The controllers are found as C(qvctrl-cli) finds them; the task's
    C(environment) can set C(QVCTRL_DEVICE) (for example to C(shared:SOCKET)
    for the simulated controllers of C(qvctrl-sim)).
  - A controller another program holds (the window during a calibration, a
    running update) fails the task, and the failure names the holder
    (C(controller_info) reports it instead, with C(holder)).
requirements:
  - qvctrl-cli on the managed host
"""
