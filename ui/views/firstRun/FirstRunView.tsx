import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import LinearProgress from '@mui/material/LinearProgress';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { fireCommand, invokeCommand, isOwnWindowVisible, listenFirstRunLevels, listenWindowVisibility } from '../../bridge/bridge';
import type { AppSnapshot } from '../../bridge/types';
import { Icon } from '../../components/Icon';
import { ToneChip } from '../../components/ToneChip';
import { WindowFrame } from '../../components/WindowFrame';
import { formatList, type Locale } from '../../locale';
import { controlSize, fontWeight, footerBar, radiusPx, strokeWidth } from '../../theme';
import {
  allowed,
  callAudioAllowed,
  callAudioLine,
  keepLast,
  missing,
  nextLine,
  paneKey,
  permissionOrder,
  permissionRows,
  permissionText,
  PERMISSION_POLL_MS,
  PROGRESS_TICK_MS,
  readyToTest,
  SLOW_CHECK_MS,
  statesFrom,
  testPassed,
  testProblem,
  testProgress,
  type FirstRunFacts,
  type PermissionKind,
  type PermState,
  type TestAnswer,
} from './firstRun';
import { StepMark, TrackTestRow } from './parts';

type TestPhase = 'idle' | 'running' | 'done' | 'error';

function isAnswer(value: unknown): value is TestAnswer {
  return typeof value === 'object' && value !== null && typeof (value as TestAnswer).mic === 'string' && typeof (value as TestAnswer).call === 'string';
}

const secondary = { color: 'text.secondary' } as const;
const cardSurface = { borderRadius: radiusPx.card, px: 4 } as const;

export function FirstRunView({ snapshot }: { snapshot: AppSnapshot | undefined }) {
  const { t, i18n } = useTranslation();
  const mounted = useRef(true);
  const [states, setStates] = useState<Partial<Record<PermissionKind, PermState>>>({});
  const [shown, setShown] = useState<boolean | undefined>(undefined);
  const [pageVisible, setPageVisible] = useState(() => document.visibilityState !== 'hidden');
  const [askedCallAudio, setAskedCallAudio] = useState(false);
  const [checksInFlight, setChecksInFlight] = useState(0);
  const [checkingSlowly, setCheckingSlowly] = useState(false);
  const [macosMajor, setMacosMajor] = useState<number | undefined>(undefined);
  const checks = useRef(0);
  const slowTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const recheckPending = useRef(false);

  const [phase, setPhase] = useState<TestPhase>('idle');
  const [testError, setTestError] = useState<'failed' | 'recording'>('failed');
  const [answer, setAnswer] = useState<TestAnswer | undefined>(undefined);
  const [lastAnswer, setLastAnswer] = useState<TestAnswer | undefined>(undefined);
  const [micLevels, setMicLevels] = useState<number[]>([]);
  const [callLevels, setCallLevels] = useState<number[]>([]);
  const [progress, setProgress] = useState(0);
  const autoStarted = useRef(false);

  const windowsTooOld = snapshot?.attention.includes('windows_too_old') ?? false;
  const facts: FirstRunFacts = {
    states,
    checksInFlight,
    checkingSlowly,
    askedCallAudio,
    lastAnswer,
    testPassed: testPassed(answer, windowsTooOld),
    testRunning: phase === 'running',
  };
  const latest = useRef(facts);
  latest.current = facts;
  const active = shown === true && pageVisible;
  const ready = readyToTest(facts);

  const poll = useCallback(() => {
    invokeCommand('permission_states').then(
      (rows) => {
        const next = statesFrom(rows);
        if (mounted.current && next) setStates(next);
      },
      (error: unknown) => console.error('permission_states failed', error),
    );
  }, []);

  // Several checks may overlap (a request and a recheck on focus): the line says "asking" until
  // the last one ends, and the states are polled once then.
  const checkCallAudio = useCallback(
    (command: 'request_permission' | 'recheck_call_audio') => {
      checks.current += 1;
      setChecksInFlight(checks.current);
      if (checks.current === 1) {
        setCheckingSlowly(false);
        slowTimer.current = setTimeout(() => setCheckingSlowly(true), SLOW_CHECK_MS);
      }
      const ended = () => {
        checks.current -= 1;
        if (checks.current === 0) clearTimeout(slowTimer.current);
        if (!mounted.current) return;
        setChecksInFlight(checks.current);
        if (checks.current > 0) return;
        setCheckingSlowly(false);
        setAskedCallAudio(true);
        poll();
      };
      const call = command === 'request_permission' ? invokeCommand(command, { kind: 'system_audio' }) : invokeCommand(command);
      call.then(ended, ended);
    },
    [poll],
  );

  const openCallAudioSettings = () => {
    recheckPending.current = true;
    fireCommand('open_permission_settings', { kind: 'system_audio' });
  };

  const allow = (kind: PermissionKind) => {
    const state = latest.current.states[kind];
    if (kind === 'system_audio') {
      if (state === 'denied') {
        openCallAudioSettings();
        return;
      }
      recheckPending.current = true;
      checkCallAudio('request_permission');
      return;
    }
    // A denied accessibility still asks: the system's prompt is what leads to the setting.
    if (state === 'denied' && kind !== 'accessibility') {
      fireCommand('open_permission_settings', { kind });
      return;
    }
    const after = () => {
      if (mounted.current) poll();
    };
    invokeCommand('request_permission', { kind }).then(after, after);
  };

  const startTest = useCallback(() => {
    setPhase('running');
    setAnswer(undefined);
    setMicLevels([]);
    setCallLevels([]);
    invokeCommand('first_run_test').then(
      (value) => {
        if (!mounted.current) return;
        if (!isAnswer(value)) {
          setTestError('failed');
          setPhase('error');
          return;
        }
        setAnswer(value);
        setLastAnswer(value);
        setPhase('done');
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setTestError(failure === 'recording' ? 'recording' : 'failed');
        setPhase('error');
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    let eventSeen = false;
    const dropVisibility = listenWindowVisibility('first-run', (visible) => {
      eventSeen = true;
      setShown(visible === true);
    });
    isOwnWindowVisible().then(
      (visible) => {
        if (mounted.current && !eventSeen) setShown(visible);
      },
      () => {
        if (mounted.current && !eventSeen) setShown(true);
      },
    );
    const onVisibility = () => setPageVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', onVisibility);
    const dropLevels = listenFirstRunLevels((levels) => {
      setMicLevels((was) => keepLast(was, Number(levels?.mic) || 0));
      setCallLevels((was) => keepLast(was, Number(levels?.call) || 0));
    });
    invokeCommand('macos_major').then(
      (major) => {
        if (mounted.current && typeof major === 'number') setMacosMajor(major);
      },
      () => {},
    );
    return () => {
      mounted.current = false;
      clearTimeout(slowTimer.current);
      dropVisibility();
      dropLevels();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  // Polling runs only while the window is in front of the user.
  useEffect(() => {
    if (!active) return undefined;
    poll();
    const timer = setInterval(poll, PERMISSION_POLL_MS);
    const onFocus = () => {
      poll();
      // One visit to the system brings at most one recheck; a running test holds the call source.
      const f = latest.current;
      if (recheckPending.current && !callAudioAllowed(f) && !f.testRunning) {
        recheckPending.current = false;
        checkCallAudio('recheck_call_audio');
      }
    };
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [active, poll, checkCallAudio]);

  useEffect(() => {
    if (phase !== 'running') return undefined;
    const began = Date.now();
    setProgress(0);
    const timer = setInterval(() => setProgress(testProgress(Date.now() - began)), PROGRESS_TICK_MS);
    return () => clearInterval(timer);
  }, [phase]);

  useEffect(() => {
    if (ready && !autoStarted.current) {
      autoStarted.current = true;
      startTest();
    }
  }, [ready, startTest]);

  const pane = t(paneKey(macosMajor));
  const line = callAudioLine(facts);
  const next = nextLine(facts);
  const nextText = next
    ? t(next.key, next.list ? { list: formatList(next.list.map((k) => t(permissionText(k, 'name'))), i18n.language as Locale) } : undefined)
    : '';
  const micGranted = states.microphone === 'granted';
  const account = snapshot?.account ?? null;

  const permissionRow = (kind: PermissionKind, index: number) => {
    const isAllowed = allowed(facts, kind);
    let end: ReactNode;
    if (isAllowed) end = <ToneChip tone="ok">{t('windows.firstRun.permissions.allowed')}</ToneChip>;
    else if (kind === 'system_audio' && checksInFlight > 0)
      end = (
        <Button size="small" variant="outlined" disabled>
          {t('windows.firstRun.permissions.systemAudio.checking')}
        </Button>
      );
    else if (kind === 'system_audio' && states.system_audio === 'denied') end = null;
    else
      end = (
        <Button size="small" variant="outlined" onClick={() => allow(kind)}>
          {t('windows.firstRun.permissions.allow')}
        </Button>
      );
    let below: ReactNode = null;
    if (kind === 'accessibility' && states.accessibility !== undefined && !isAllowed) {
      below = (
        <>
          <Typography variant="caption" component="p" sx={secondary}>
            {t('windows.firstRun.permissions.accessibility.hint')}
          </Typography>
          <Button size="small" variant="outlined" onClick={() => fireCommand('open_permission_settings', { kind: 'accessibility' })}>
            {t('windows.firstRun.openSettings')}
          </Button>
        </>
      );
    } else if (kind === 'system_audio' && line) {
      below = (
        <>
          <Typography variant="caption" component="p" role="status" data-line={line.line} sx={secondary}>
            {t(`windows.firstRun.permissions.systemAudio.${line.line}`, { pane })}
          </Typography>
          {line.settings ? (
            <Button size="small" variant="outlined" onClick={openCallAudioSettings}>
              {t('windows.firstRun.permissions.systemAudio.openSettings')}
            </Button>
          ) : null}
        </>
      );
    }
    return (
      <Box
        key={kind}
        data-permission={kind}
        data-state={states[kind] ?? 'unknown'}
        sx={{
          display: 'flex',
          alignItems: 'center',
          gap: 3,
          py: 2,
          borderTop: index > 0 ? `${strokeWidth.hairline}px solid` : 'none',
          borderColor: 'divider',
        }}
      >
        <Box sx={{ ...secondary, display: 'flex' }}>
          <Icon name={permissionRows[kind].icon} size="lg" />
        </Box>
        <Box sx={{ flexGrow: 1, minWidth: 0 }}>
          <Typography variant="body2" component="p" sx={{ fontWeight: fontWeight.semibold }}>
            {t(permissionText(kind, 'name'))}
          </Typography>
          <Typography variant="caption" component="p" sx={secondary}>
            {t(permissionText(kind, 'reason'))}
          </Typography>
          {below ? (
            <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 1, mt: 1 }}>{below}</Box>
          ) : null}
        </Box>
        {end}
      </Box>
    );
  };

  const problems = answer
    ? (['mic', 'call'] as const)
        .filter((track) => track === 'mic' || !windowsTooOld)
        .map((track) => ({ track, problem: testProblem(track, answer[track]) }))
    : [];

  const footer = (
    <Box
      component="footer"
      sx={(theme) => ({
        ...footerBar(theme.layers),
        display: 'flex',
        flexDirection: 'column',
        gap: 3,
        py: 3,
        px: 4,
      })}
    >
      <Box
        role="note"
        sx={{
          display: 'flex',
          gap: 3,
          p: 3,
          borderRadius: radiusPx.card,
          border: `${strokeWidth.hairline}px solid`,
          borderColor: 'tone.info.border',
          bgcolor: 'tone.info.fill',
          color: 'tone.info.text',
        }}
      >
        <StepMark step={3} done={false} tone="info" />
        <Box>
          <Typography variant="subtitle1" component="p" sx={{ fontWeight: fontWeight.semibold, color: 'inherit' }}>
            {t('windows.firstRun.consent.title')}
          </Typography>
          <Typography variant="body2" component="p" sx={{ color: 'inherit' }}>
            {t('windows.firstRun.consent.body')}
          </Typography>
        </Box>
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 3 }}>
        <Typography variant="caption" role="status" sx={{ ...secondary, flexShrink: 1, minWidth: 0 }}>
          {nextText}
        </Typography>
        <Button
          variant="contained"
          disabled={!micGranted}
          sx={{ flexShrink: 0 }}
          onClick={() => fireCommand('finish_first_run', { callFailed: lastAnswer?.call === 'zeros_from_start' })}
        >
          {t('windows.firstRun.finish')}
        </Button>
      </Box>
    </Box>
  );

  return (
    <WindowFrame label="first-run" titleKey="windows.firstRun.title" footer={footer}>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 3, mt: 1 }}>
        <Typography component="p" sx={secondary}>
          {t('windows.firstRun.intro')}
        </Typography>
        <Box sx={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 2 }}>
          <ToneChip tone="ok">{t('windows.firstRun.signedIn')}</ToneChip>
          {account ? (
            <Typography variant="caption" sx={secondary}>
              {t('windows.firstRun.who', { name: account.name, workspace: account.workspaceName })}
            </Typography>
          ) : null}
        </Box>
        <Box
          component="section"
          aria-label={t('windows.firstRun.permissions.title')}
          sx={(theme) => ({ ...theme.layers.card, ...cardSurface, pt: 3, pb: 1 })}
        >
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
            <StepMark step={1} done={missing(facts).length === 0} />
            <Typography variant="subtitle1" component="p" sx={{ fontWeight: fontWeight.semibold }}>
              {t('windows.firstRun.permissions.title')}
            </Typography>
          </Box>
          <Typography variant="caption" component="p" sx={{ ...secondary, mt: 1 }}>
            {t('windows.firstRun.permissions.hint')}
          </Typography>
          <Box sx={{ mt: 2 }}>{permissionOrder.map(permissionRow)}</Box>
        </Box>
        <Box
          component="section"
          aria-label={t('windows.firstRun.test.title')}
          data-test-phase={phase}
          sx={(theme) => ({ ...theme.layers.card, ...cardSurface, py: 3 })}
        >
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, mb: 2 }}>
            <StepMark step={2} done={facts.testPassed} />
            <Typography variant="subtitle1" component="p" sx={{ fontWeight: fontWeight.semibold, flexGrow: 1 }}>
              {t('windows.firstRun.test.title')}
            </Typography>
            {answer?.mic === 'working' && answer.call === 'working' ? (
              <ToneChip tone="ok">{t('windows.firstRun.test.bothWork')}</ToneChip>
            ) : null}
          </Box>
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
            <TrackTestRow label={t('windows.firstRun.test.mic')} levels={micLevels} working={answer?.mic === 'working'} />
            {windowsTooOld ? (
              <Typography variant="caption" component="p" role="alert" sx={{ color: 'statusText.error' }}>
                {t('tray.attention.windows_too_old')}
              </Typography>
            ) : (
              <TrackTestRow label={t('windows.firstRun.test.call')} levels={callLevels} working={answer?.call === 'working'} />
            )}
          </Box>
          <Typography variant="caption" component="p" sx={{ ...secondary, mt: 2 }}>
            {t('windows.firstRun.test.hint')}
          </Typography>
          {phase === 'running' ? (
            <>
              <Typography variant="caption" component="p" role="status" sx={secondary}>
                {t('windows.firstRun.test.running')}
              </Typography>
              <LinearProgress
                variant="determinate"
                value={progress}
                aria-hidden="true"
                sx={{ mt: 1, height: controlSize.progress }}
              />
            </>
          ) : null}
          {phase === 'idle' && !ready ? (
            <Typography variant="caption" component="p" sx={secondary}>
              {t('windows.firstRun.test.notYetMac')}
            </Typography>
          ) : null}
          {phase === 'error' ? (
            <Typography variant="caption" component="p" role="alert" sx={{ color: 'statusText.error' }}>
              {t(testError === 'recording' ? 'windows.firstRun.test.recording' : 'windows.firstRun.test.failed')}
            </Typography>
          ) : null}
          {problems.map(({ track, problem }) =>
            problem ? (
              <Box key={track} data-problem={track} sx={{ display: 'flex', alignItems: 'center', gap: 2, mt: 2 }}>
                <Typography variant="caption" role="alert" sx={{ color: 'statusText.error', flexGrow: 1, minWidth: 0 }}>
                  {t(problem.key)}
                </Typography>
                {problem.pane ? (
                  <Button size="small" variant="outlined" onClick={() => fireCommand('open_permission_settings', { kind: problem.pane })}>
                    {t('windows.firstRun.openSettings')}
                  </Button>
                ) : null}
              </Box>
            ) : null,
          )}
          <Box sx={{ display: 'flex', gap: 2, mt: 3 }}>
            <Button size="small" variant="outlined" onClick={() => fireCommand('play_test_sound')}>
              {t('windows.firstRun.test.play')}
            </Button>
            <Button size="small" variant="outlined" disabled={phase === 'running' || !ready} onClick={startTest}>
              {t('windows.firstRun.test.again')}
            </Button>
          </Box>
        </Box>
      </Box>
    </WindowFrame>
  );
}
